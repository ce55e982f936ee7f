// A small streaming JSON writer: values appended as bytes to a std::string, and bodies that are
// written piece by piece while they are sent.
//
// The bytes are the compact form nlohmann's `dump(-1, ' ', false, error_handler_t::replace)`
// gives — the form every answer had before — with one deliberate difference: a double is
// written with the shortest digits that read back as the same double (`std::to_chars`), where
// nlohmann's Grisu2 now and then gives 17 digits (6.6455696202531636 for 6.645569620253164).
// The layout of a number is nlohmann's: whole values keep ".0" (386000.0), exponents from 1e16
// and below 1e-4 (1e+16, 1e-05), infinities and NaN as null.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace qelvan {

using Json = nlohmann::ordered_json;

//! Appends `value` as a JSON number (see above).
void json_append_number(std::string& out, double value);
//! Appends a whole number.
void json_append_integer(std::string& out, std::int64_t value);
//! Appends `text` as a JSON string literal: `"` and `\` escaped, \b \t \n \f \r as such, other
//! control characters as \u00xx, everything else as it is; a byte sequence that is not UTF-8
//! becomes U+FFFD exactly where nlohmann's replacement puts it.
void json_append_string(std::string& out, std::string_view text);
//! Appends `value` in compact form.
void json_append(std::string& out, const Json& value);
//! The compact text of `value`.
std::string json_text(const Json& value);

//! Bytes whose exact count is known before the first one is written, produced from any offset
//! on: an answer body written while it is sent.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  //! The number of bytes.
  virtual std::size_t size() const = 0;
  //! Appends the bytes from `offset` (< size()) on to `out`: at least one, and about `budget`
  //! (a little more or less, never past the end).
  virtual void write_from(std::size_t offset, std::size_t budget, std::string& out) const = 0;
  //! All bytes as one string.
  std::string text() const;
};

//! Bytes appended in blocks of about `BLOCK` bytes instead of one growing string, so that a
//! large text never needs a second copy of itself while it grows.
class TextBlocks : public ByteSource {
 public:
  static constexpr std::size_t BLOCK = 1 << 20;

  //! The string to append to; begins a new block when the current one is full. Append at most
  //! a few kilobytes between two calls to keep the blocks near their size.
  std::string& tail();
  std::size_t size() const override;
  void write_from(std::size_t offset, std::size_t budget, std::string& out) const override;

 private:
  std::vector<std::string> blocks_;
};

//! A JSON body assembled from literal text and byte sources, in order.
class JsonBody : public ByteSource {
 public:
  //! Appends literal bytes (keys, punctuation, small pre-written values).
  JsonBody& raw(std::string_view bytes);
  //! Appends `value` in compact form.
  JsonBody& value(const Json& value);
  //! Appends the bytes of `source`.
  JsonBody& source(std::shared_ptr<const ByteSource> source);

  std::size_t size() const override { return size_; }
  void write_from(std::size_t offset, std::size_t budget, std::string& out) const override;

 private:
  struct Part {
    std::size_t start;
    std::string text;
    std::shared_ptr<const ByteSource> source;
  };
  Part& literal_part();
  std::vector<Part> parts_;
  std::size_t size_ = 0;
};

}  // namespace qelvan
