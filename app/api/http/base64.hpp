// Lenient standard-alphabet Base64 decoding of uploaded file contents.
//
// Alphabet characters are decoded, other ASCII characters (line breaks, spaces, a stray "-")
// are skipped, and the first complete padding ends the data. Text that is not ASCII, or whose
// alphabet characters and padding do not make up whole groups of four, is refused.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qelvan::api {

//! What a decoding run found.
enum class Base64Result {
  ok,
  malformed,  //!< not ASCII, or incomplete groups
  too_large,  //!< well-formed, but the decoded size exceeds the limit (output left partial)
};

//! Feeds characters; the output is written straight into the `capacity` bytes at `out`.
//!
//! `out` may be the very text being decoded (decoding in place): every output byte is written
//! only after at least one more input character has been read, so the writing never overtakes
//! the reading.
class Base64Decoder {
 public:
  //! Bytes beyond `capacity` are counted but not stored, so an oversized text is still
  //! checked for well-formedness without holding its whole decoded form.
  Base64Decoder(char* out, std::size_t capacity);

  //! One input character (a byte of the text); false once the text is known to be malformed.
  bool push(unsigned char c);
  //! A run of characters, as if pushed one by one; whole groups of four alphabet characters
  //! are decoded at once.
  bool push_run(std::string_view run);
  //! The outcome after the last character: too_large when more than `capacity` bytes came out.
  Base64Result finish() const;
  //! The decoded byte count, stored or not.
  std::size_t decoded_size() const { return decoded_; }
  //! The bytes stored at `out`.
  std::size_t stored_size() const { return decoded_ < capacity_ ? decoded_ : capacity_; }

 private:
  void emit(unsigned char byte);

  char* out_;
  std::size_t capacity_;
  std::size_t decoded_ = 0;
  int quad_pos_ = 0;
  int pads_ = 0;
  unsigned left_ = 0;
  bool done_ = false;  // a complete padding was seen: the rest of the text is ignored
  bool malformed_ = false;
};

//! Decodes plain Base64 text into `out` (replaced); more than `max_bytes` is too_large.
Base64Result decode_base64(std::string_view text, std::string& out, std::size_t max_bytes);

//! Upper bound of the decoded size of `text_size` characters, for reserving the output.
std::size_t base64_decoded_bound(std::size_t text_size);

}  // namespace qelvan::api
