/*
 * Decodes Base64 one character at a time into a string the caller owns. Characters below 0x80 that
 * are outside the alphabet are skipped, any byte at or above 0x80 makes the input malformed, and
 * padding ends the data. Bytes past max_bytes are counted but not stored, so finish can tell
 * too_large from ok.
 */
#include "app/api/base64.hpp"

#include <algorithm>
#include <array>

namespace qelvan::api {
namespace {

constexpr unsigned char NOT_ALPHABET = 0xFF;

// Each alphabet character maps to its 6-bit value; every other byte maps to NOT_ALPHABET.
constexpr std::array<unsigned char, 256> make_table() {
  std::array<unsigned char, 256> table{};
  for (auto& entry : table) entry = NOT_ALPHABET;
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<unsigned char>(i);
  }
  return table;
}

constexpr std::array<unsigned char, 256> DECODE_TABLE = make_table();

}  // namespace

Base64Decoder::Base64Decoder(std::string& out, std::size_t max_bytes)
    : out_(out), max_bytes_(max_bytes) {}

void Base64Decoder::emit(unsigned char byte) {
  if (decoded_ < max_bytes_) out_.push_back(static_cast<char>(byte));
  ++decoded_;
}

bool Base64Decoder::push(unsigned char c) {
  if (malformed_) return false;
  if (c >= 0x80) {
    malformed_ = true;
    return false;
  }
  // Checked after the high-byte test, so a byte at or above 0x80 after the padding still makes the
  // input malformed.
  if (done_) return true;
  if (c == '=') {
    // Padding only counts once two data characters of the group are there; it then ends the
    // data as soon as it completes the group.
    if (quad_pos_ >= 2 && quad_pos_ + ++pads_ >= 4) done_ = true;
    return true;
  }
  unsigned value = DECODE_TABLE[c];
  if (value == NOT_ALPHABET) return true;
  pads_ = 0;
  // Four 6-bit values give three bytes: values 19, 22, 5, 46 emit 77, 97 and 110, with `left_`
  // carrying the unused low bits between steps.
  switch (quad_pos_) {
    case 0:
      left_ = value;
      quad_pos_ = 1;
      break;
    case 1:
      emit(static_cast<unsigned char>((left_ << 2) | (value >> 4)));
      left_ = value & 0x0F;
      quad_pos_ = 2;
      break;
    case 2:
      emit(static_cast<unsigned char>((left_ << 4) | (value >> 2)));
      left_ = value & 0x03;
      quad_pos_ = 3;
      break;
    default:
      emit(static_cast<unsigned char>((left_ << 6) | value));
      left_ = 0;
      quad_pos_ = 0;
      break;
  }
  return true;
}

Base64Result Base64Decoder::finish() const {
  // A group left with one to three values and no closing padding is malformed.
  if (malformed_ || (!done_ && quad_pos_ != 0)) return Base64Result::malformed;
  return decoded_ > max_bytes_ ? Base64Result::too_large : Base64Result::ok;
}

Base64Result decode_base64(std::string_view text, std::string& out, std::size_t max_bytes) {
  out.clear();
  // Capped by max_bytes, so a huge text never reserves more than may be kept.
  out.reserve(std::min(base64_decoded_bound(text.size()), max_bytes));
  Base64Decoder decoder(out, max_bytes);
  for (char c : text) {
    if (!decoder.push(static_cast<unsigned char>(c))) break;
  }
  return decoder.finish();
}

std::size_t base64_decoded_bound(std::size_t text_size) {
  // Three bytes per full group plus room for a partial one: 10 characters give 2*3+3 = 9.
  return text_size / 4 * 3 + 3;
}

}  // namespace qelvan::api
