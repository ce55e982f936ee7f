// The inside of a JSON string literal, read in place without unescaping it into a copy.
//
// Used for the one request value that may be tens of megabytes (an uploaded file's Base64
// text): the frame checks it where it lies in the request body and the handler decodes it from
// there.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace qelvan::api {

//! Position just past the closing quote of the string literal whose opening quote is at
//! `open`, or nothing when the literal is not closed. Escapes are skipped, not checked.
std::optional<std::size_t> end_of_string_literal(std::string_view text, std::size_t open);

//! True when `inner` (the text between the quotes) is a valid JSON string body: no raw control
//! characters, only the defined escapes, surrogate escapes in pairs and well-formed UTF-8.
bool valid_string_body(std::string_view inner);

//! Calls `sink(code_point)` for every character of a valid string body, escapes resolved.
//! Stops early when `sink` returns false.
template <class Sink>
void for_each_code_point(std::string_view inner, Sink&& sink);

//! The first position from `pos` on that holds a quote, a backslash, a control character or a
//! byte that is not ASCII; `text.size()` when there is none. Eight bytes are tested at a time,
//! so the long plain runs of an uploaded file's Base64 text are crossed quickly.
std::size_t skip_plain_ascii(std::string_view text, std::size_t pos);

//! Resolves the escape of a valid string body at `pos` (pointing at the backslash) into
//! `out`; returns its length in the text (2, 6, or 12 for a surrogate pair).
std::size_t read_escape(std::string_view inner, std::size_t pos, char32_t& out);

namespace detail {
int hex_value(char c);
//! Reads the four hex digits after "\u" at `pos` (pointing at 'u'); -1 when malformed.
long read_u_escape(std::string_view text, std::size_t pos);
//! Decodes one UTF-8 sequence at `pos`; returns its length, 0 when malformed.
std::size_t utf8_sequence(std::string_view text, std::size_t pos, char32_t& out);
}  // namespace detail

template <class Sink>
void for_each_code_point(std::string_view inner, Sink&& sink) {
  std::size_t pos = 0;
  while (pos < inner.size()) {
    char32_t cp = 0;
    std::size_t length = inner[pos] == '\\' ? read_escape(inner, pos, cp)
                                              : detail::utf8_sequence(inner, pos, cp);
    if (length == 0) return;
    pos += length;
    if (!sink(cp)) return;
  }
}

}  // namespace qelvan::api
