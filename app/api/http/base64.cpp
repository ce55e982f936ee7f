#include "app/api/http/base64.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace qelvan::api {
namespace {

constexpr unsigned char NOT_ALPHABET = 0xFF;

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

// For whole groups: the bits each of the four characters contributes to the three bytes, laid
// out as the bytes are in memory on a little-endian machine (first byte lowest), so a group is
// four look-ups or'ed together and one store. A character outside the alphabet sets bit 24.
constexpr std::uint32_t GROUP_INVALID = 1u << 24;

constexpr std::array<std::uint32_t, 256> make_group_table(int position) {
  std::array<std::uint32_t, 256> table{};
  for (std::size_t c = 0; c < 256; ++c) {
    std::uint32_t v = DECODE_TABLE[c];
    if (v == NOT_ALPHABET) {
      table[c] = GROUP_INVALID;
      continue;
    }
    switch (position) {
      case 0:
        table[c] = v << 2;
        break;
      case 1:
        table[c] = (v >> 4) | ((v & 0x0F) << 12);
        break;
      case 2:
        table[c] = ((v >> 2) << 8) | ((v & 0x03) << 22);
        break;
      default:
        table[c] = v << 16;
        break;
    }
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> GROUP_TABLE_0 = make_group_table(0);
constexpr std::array<std::uint32_t, 256> GROUP_TABLE_1 = make_group_table(1);
constexpr std::array<std::uint32_t, 256> GROUP_TABLE_2 = make_group_table(2);
constexpr std::array<std::uint32_t, 256> GROUP_TABLE_3 = make_group_table(3);

}  // namespace

Base64Decoder::Base64Decoder(char* out, std::size_t capacity) : out_(out), capacity_(capacity) {}

void Base64Decoder::emit(unsigned char byte) {
  if (decoded_ < capacity_) out_[decoded_] = static_cast<char>(byte);
  ++decoded_;
}

bool Base64Decoder::push(unsigned char c) {
  if (malformed_) return false;
  if (c >= 0x80) {
    malformed_ = true;
    return false;
  }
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

bool Base64Decoder::push_run(std::string_view run) {
  const auto* in = reinterpret_cast<const unsigned char*>(run.data());
  const std::size_t size = run.size();
  std::size_t pos = 0;
  while (pos < size) {
    // Between groups and before any padding: decode whole groups while they are plain.
    if (quad_pos_ == 0 && !done_ && !malformed_) {
      if constexpr (std::endian::native == std::endian::little) {
        // The store writes a fourth byte, which the next group overwrites; in place it lands
        // on input already read.
        while (pos + 4 <= size && decoded_ + 4 <= capacity_) {
          std::uint32_t group = GROUP_TABLE_0[in[pos]] | GROUP_TABLE_1[in[pos + 1]] |
                                GROUP_TABLE_2[in[pos + 2]] | GROUP_TABLE_3[in[pos + 3]];
          if (group & GROUP_INVALID) break;
          std::memcpy(out_ + decoded_, &group, 4);
          decoded_ += 3;
          pads_ = 0;
          pos += 4;
        }
      }
      while (pos + 4 <= size) {
        unsigned a = DECODE_TABLE[in[pos]], b = DECODE_TABLE[in[pos + 1]];
        unsigned c = DECODE_TABLE[in[pos + 2]], d = DECODE_TABLE[in[pos + 3]];
        if ((a | b | c | d) & 0x80) break;  // not all four in the alphabet
        unsigned group = (a << 18) | (b << 12) | (c << 6) | d;
        emit(static_cast<unsigned char>(group >> 16));
        emit(static_cast<unsigned char>(group >> 8));
        emit(static_cast<unsigned char>(group));
        pads_ = 0;
        pos += 4;
      }
      if (pos >= size) break;
    }
    if (!push(in[pos++])) return false;
  }
  return !malformed_;
}

Base64Result Base64Decoder::finish() const {
  if (malformed_ || (!done_ && quad_pos_ != 0)) return Base64Result::malformed;
  return decoded_ > capacity_ ? Base64Result::too_large : Base64Result::ok;
}

Base64Result decode_base64(std::string_view text, std::string& out, std::size_t max_bytes) {
  // The decoded bytes never exceed the bound, so the limit can serve as the capacity.
  out.assign(std::min(base64_decoded_bound(text.size()), max_bytes), '\0');
  Base64Decoder decoder(out.data(), max_bytes);
  decoder.push_run(text);
  out.resize(decoder.stored_size());
  return decoder.finish();
}

std::size_t base64_decoded_bound(std::size_t text_size) {
  return text_size / 4 * 3 + 3;
}

}  // namespace qelvan::api
