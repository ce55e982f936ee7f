/*
 * Reads a request body into one buffer under a byte cap, decides from the Content-Type whether it
 * counts as JSON, and turns the text into a JSON object in one of three ways. parse_object_body
 * runs a bracket-depth prescan and then a full parse. is_object_body runs a SAX check that builds
 * nothing. parse_object_body_keeping walks the top object member by member and leaves one string
 * member as a view into the text. Each scan skips string literals with end_of_string_literal, so
 * brackets inside strings never count toward the depth. Both the prescan and ObjectBodyCheck count
 * every opening bracket against MAX_BODY_DEPTH.
 */
#include "app/api/http/request_body.hpp"

#include <httplib.h>

#include <charconv>

#include "app/api/http/json_string.hpp"
#include "app/platform/large_buffer.hpp"
#include "app/formats/text.hpp"

namespace qelvan::api {
namespace {

bool is_ws(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::size_t skip_ws(std::string_view text, std::size_t pos) {
  while (pos < text.size() && is_ws(text[pos])) ++pos;
  return pos;
}

std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && is_ws(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ws(text.back())) text.remove_suffix(1);
  return text;
}

//! True when no array or object in `text` is nested deeper than `limit` (strings are
//! skipped; malformed text is left for the parser to refuse).
bool nesting_within_limit(std::string_view text, int limit = MAX_BODY_DEPTH) {
  int depth = 0;
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    char c = text[pos];
    if (c == '"') {
      auto end = end_of_string_literal(text, pos);
      // An unterminated string stops the prescan with true; the parser then refuses the text.
      if (!end) return true;
      // The loop's ++pos then lands on the first character after the closing quote.
      pos = *end - 1;
    } else if (c == '[' || c == '{') {
      // With limit 512, the 513th opening bracket that is still open returns false.
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

//! End of the JSON value starting at `pos` (not validated beyond its extent), or nothing.
std::optional<std::size_t> end_of_value(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return std::nullopt;
  char first = text[pos];
  if (first == '"') return end_of_string_literal(text, pos);
  if (first == '[' || first == '{') {
    // The bracket kinds are not matched here, only counted; for "[1,[2]]" depth goes 1, 2, 1, 0,
    // and the end returned is just past the last bracket.
    int depth = 0;
    for (; pos < text.size(); ++pos) {
      char c = text[pos];
      if (c == '"') {
        auto end = end_of_string_literal(text, pos);
        if (!end) return std::nullopt;
        pos = *end - 1;
      } else if (c == '[' || c == '{') {
        ++depth;
      } else if ((c == ']' || c == '}') && --depth == 0) {
        return pos + 1;
      }
    }
    return std::nullopt;
  }
  // A scalar such as true or 12.5 runs to the first whitespace, comma or closing bracket,
  // unvalidated; parse_json refuses a bad one later.
  while (pos < text.size() && !is_ws(text[pos]) && text[pos] != ',' && text[pos] != '}' &&
         text[pos] != ']') {
    ++pos;
  }
  return pos;
}

//! SAX events of a body that is checked only: a JSON object at the top, no deeper than
//! MAX_BODY_DEPTH (counted as `nesting_within_limit` counts brackets).
class ObjectBodyCheck {
 public:
  // A scalar seen at depth 0 means the top value is no object, and returning false ends sax_parse
  // with false.
  bool null() { return top_checked(false); }
  bool boolean(bool) { return top_checked(false); }
  bool number_integer(Json::number_integer_t) { return top_checked(false); }
  bool number_unsigned(Json::number_unsigned_t) { return top_checked(false); }
  bool number_float(Json::number_float_t, const Json::string_t&) { return top_checked(false); }
  bool string(Json::string_t&) { return top_checked(false); }
  bool binary(Json::binary_t&) { return false; }
  // A top-level "[" fails at once, because start_array asks top_checked(false) while depth_ is 0.
  bool start_object(std::size_t) { return top_checked(true) && ++depth_ <= MAX_BODY_DEPTH; }
  bool key(Json::string_t&) { return true; }
  // Decrements and returns true in one expression.
  bool end_object() { return --depth_, true; }
  bool start_array(std::size_t) { return top_checked(false) && ++depth_ <= MAX_BODY_DEPTH; }
  bool end_array() { return --depth_, true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  //! Every value is fine inside the top object; the top value itself must be an object.
  bool top_checked(bool is_object) const { return depth_ > 0 || is_object; }

  int depth_ = 0;
};

std::optional<Json> parse_json(std::string_view text) {
  // With exceptions off, malformed text yields a discarded value instead of a throw.
  Json value = Json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace

BodyRead read_request_body(const httplib::Request& req, const httplib::ContentReader& reader,
                           std::size_t cap, std::string& out) {
  out.clear();
  // Multipart bodies are left unread and out stays empty.
  if (req.is_multipart_form_data()) return BodyRead::not_read;
  // Matched as a lower-cased substring, so "gzip, Chunked" also counts as chunked.
  bool chunked = lower_ascii(req.get_header_value("Transfer-Encoding")).find("chunked") !=
                 std::string::npos;
  std::string length_text = req.get_header_value("Content-Length");
  // With neither header there is no body: read with an empty buffer.
  if (!chunked && length_text.empty()) return BodyRead::read;
  if (!chunked) {
    std::uint64_t length = 0;
    // from_chars takes only digits, so "-1", " 12" and "12abc" fail, either with an error or with
    // end short of the text, and so does a value past uint64.
    auto [end, error] =
        std::from_chars(length_text.data(), length_text.data() + length_text.size(), length);
    if (error != std::errc() || end != length_text.data() + length_text.size()) {
      return BodyRead::failed;
    }
    // Refused before any byte is read; a length exactly equal to cap is allowed.
    if (length > cap) return BodyRead::too_large;
    if (length == 0) return BodyRead::read;
    // Reserving the announced length lets the appends below fill the buffer without reallocating.
    out.reserve(static_cast<std::size_t>(length));
    advise_huge_pages(out.data(), out.capacity());
  }
  bool too_large = false;
  // For chunked bodies the cap is enforced only here: with cap 100, chunks of 60 and then 50 stop
  // the read, and out keeps the 60.
  bool complete = reader([&](const char* data, std::size_t size) {
    if (out.size() + size > cap) {
      too_large = true;
      return false;
    }
    out.append(data, size);
    return true;
  });
  // Checked first, so a read stopped by the cap reports too_large whatever `complete` says.
  if (too_large) return BodyRead::too_large;
  return complete ? BodyRead::read : BodyRead::failed;
}

bool is_json_media_type(std::string_view content_type) {
  // An empty or all-whitespace value means no header, which is read as JSON.
  if (trim_ascii(content_type).empty()) return true;
  // "Application/Problem+JSON; charset=utf-8" becomes "application/problem+json", whose subtype
  // ends with "+json".
  std::string type = lower_ascii(trim_ascii(content_type.substr(0, content_type.find(';'))));
  constexpr std::string_view prefix = "application/";
  if (!type.starts_with(prefix)) return false;
  std::string_view subtype = std::string_view(type).substr(prefix.size());
  return subtype == "json" || subtype.ends_with("+json");
}

std::optional<Json> parse_object_body(std::string_view text) {
  // The prescan runs first so that a too-deep text is refused before the recursive parser builds
  // it.
  if (!nesting_within_limit(text)) return std::nullopt;
  auto value = parse_json(text);
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

bool is_object_body(std::string_view text) {
  ObjectBodyCheck check;
  return Json::sax_parse(text.begin(), text.end(), &check);
}

std::optional<ObjectBodyWithRaw> parse_object_body_keeping(std::string_view text,
                                                           std::string_view key) {
  // The nesting is checked member by member (inside the object, one level is used), so the
  // kept string — most of an upload's body — is crossed once less.
  ObjectBodyWithRaw body{Json::object(), std::nullopt};
  std::size_t pos = skip_ws(text, 0);
  if (pos >= text.size() || text[pos] != '{') return std::nullopt;
  pos = skip_ws(text, pos + 1);
  bool first = true;
  while (true) {
    if (pos >= text.size()) return std::nullopt;
    // "}" is taken as the end only right after "{"; after a comma it fails the quote test, so
    // "{\"a\":1,}" is refused.
    if (text[pos] == '}' && first) break;
    if (text[pos] != '"') return std::nullopt;
    auto key_end = end_of_string_literal(text, pos);
    if (!key_end) return std::nullopt;
    // The key is parsed as a JSON string so that escaped and plain spellings of a name compare
    // equal.
    auto name = parse_json(text.substr(pos, *key_end - pos));
    if (!name || !name->is_string()) return std::nullopt;
    pos = skip_ws(text, *key_end);
    if (pos >= text.size() || text[pos] != ':') return std::nullopt;
    pos = skip_ws(text, pos + 1);
    auto value_end = end_of_value(text, pos);
    // An empty value such as in "{\"a\":}" ends where it starts and is refused.
    if (!value_end || *value_end == pos) return std::nullopt;
    const std::string& member = name->get_ref<const std::string&>();
    if (member == key && text[pos] == '"') {
      // For a value "ab" whose opening quote is at 10 and whose value_end is 14, this views the 2
      // bytes at 11.
      std::string_view inner = text.substr(pos + 1, *value_end - pos - 2);
      if (!valid_string_body(inner)) return std::nullopt;
      // Drops any earlier non-string value under the same key, so the last duplicate wins.
      body.members.erase(member);
      body.raw = inner;
    } else {
      std::string_view value_text = text.substr(pos, *value_end - pos);
      // One level is already taken by the enclosing object, so each member may nest one level
      // less.
      if (!nesting_within_limit(value_text, MAX_BODY_DEPTH - 1)) return std::nullopt;
      auto value = parse_json(value_text);
      if (!value) return std::nullopt;
      // A later non-string value under the key discards a string kept earlier.
      if (member == key) body.raw.reset();
      body.members[member] = std::move(*value);
    }
    pos = skip_ws(text, *value_end);
    if (pos >= text.size()) return std::nullopt;
    if (text[pos] == '}') break;
    if (text[pos] != ',') return std::nullopt;
    pos = skip_ws(text, pos + 1);
    first = false;
  }
  // Only whitespace may follow the closing brace; "{} x" is refused.
  if (skip_ws(text, pos + 1) != text.size()) return std::nullopt;
  return body;
}

}  // namespace qelvan::api
