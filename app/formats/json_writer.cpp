/*
 * Writes JSON values straight into a std::string and serves answer bodies in slices. `json_append`
 * walks a value recursively. Doubles go through `json_append_number`, which takes the shortest
 * digits from `std::to_chars` and hands them to `lay_out`. Strings go through
 * `json_append_string`, which copies plain runs in one append. `JsonBody` keeps literal text and
 * shared byte sources as parts with their start offsets, so `write_from` can binary-search the
 * part for any offset; `TextBlocks` walks its blocks the same way, and `ByteSource::text` joins
 * the slices.
 */
#include "app/formats/json_writer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "app/formats/utf8.hpp"

namespace qelvan {
namespace {


// Lays out the shortest digits `digits` (no dot, no leading zero) with decimal exponent
// `exponent` (value = 0.d1d2d3... × 10^exponent) exactly as nlohmann's format_buffer does:
// fixed notation for 1e-4 <= |v| < 1e15 (".0" on whole values), else d.ddde±XX.
void lay_out(std::string& out, std::string_view digits, int exponent) {
  constexpr int MIN_EXP = -4;
  constexpr int MAX_EXP = 15;  // std::numeric_limits<double>::digits10
  const int k = static_cast<int>(digits.size());
  const int n = exponent;
  // Whole value below 1e15: digits "386" with exponent 6 give 386, then three zeros, then ".0",
  // which is "386000.0".
  if (k <= n && n <= MAX_EXP) {
    out.append(digits);
    out.append(static_cast<std::size_t>(n - k), '0');
    out.append(".0");
    return;
  }
  // The dot falls inside the digits: "6645" with exponent 1 gives "6.645".
  if (0 < n && n <= MAX_EXP) {
    out.append(digits.substr(0, static_cast<std::size_t>(n)));
    out.push_back('.');
    out.append(digits.substr(static_cast<std::size_t>(n)));
    return;
  }
  // Small fractions down to 1e-4: "12" with exponent -2 gives "0." plus two zeros plus "12", which
  // is "0.0012".
  if (MIN_EXP < n && n <= 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-n), '0');
    out.append(digits);
    return;
  }
  // Otherwise scientific, with at least two exponent digits: "1" with exponent 17 gives "1e+16",
  // and "1" with exponent -4 gives "1e-05".
  out.push_back(digits[0]);
  if (k > 1) {
    out.push_back('.');
    out.append(digits.substr(1));
  }
  out.push_back('e');
  int e = n - 1;
  out.push_back(e < 0 ? '-' : '+');
  e = std::abs(e);
  if (e < 10) out.push_back('0');
  char buffer[8];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, e).ptr;
  out.append(buffer, end);
}

void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '\b':
      out.append("\\b");
      return;
    case '\t':
      out.append("\\t");
      return;
    case '\n':
      out.append("\\n");
      return;
    case '\f':
      out.append("\\f");
      return;
    case '\r':
      out.append("\\r");
      return;
    case '"':
      out.append("\\\"");
      return;
    case '\\':
      out.append("\\\\");
      return;
    default: {
      static constexpr char HEX[] = "0123456789abcdef";
      const char escaped[] = {'\\', 'u', '0', '0', HEX[c >> 4], HEX[c & 0xF]};
      out.append(escaped, sizeof escaped);
    }
  }
}

}  // namespace

void json_append_number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  // The sign is written first, so -0.0 comes out as "-0.0" and everything below works on a
  // non-negative value.
  if (std::signbit(value)) {
    out.push_back('-');
    value = -value;
  }
  if (value == 0) {
    out.append("0.0");
    return;
  }
  // Shortest round-trip digits in scientific form: d[.ddd]e±XX.
  char buffer[32];
  // For 386000.0 this gives "3.86e+05". The loop below keeps "386", and the exponent 5 becomes 6
  // for lay_out's 0.ddd scale.
  char* end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
  char* e = std::find(buffer, end, 'e');
  char digits[24];
  std::size_t count = 0;
  for (char* p = buffer; p < e; ++p) {
    if (*p != '.') digits[count++] = *p;
  }
  int exponent = 0;
  const char* exponent_begin = e + 1;
  // from_chars rejects a leading plus but accepts a minus, so only '+' is skipped.
  if (*exponent_begin == '+') ++exponent_begin;
  std::from_chars(exponent_begin, end, exponent);
  lay_out(out, std::string_view(digits, count), exponent + 1);
}

void json_append_integer(std::string& out, std::int64_t value) {
  char buffer[24];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, end);
}

void json_append_string(std::string& out, std::string_view text) {
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  const auto* run = p;  // start of the bytes still to copy as they are
  while (p < end) {
    const unsigned char c = *p;
    // Printable ASCII other than quote and backslash stays in the pending run and is copied later
    // in one append.
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++p;
      continue;
    }
    if (c >= 0x80) {
      std::size_t valid_prefix = 0;
      if (std::size_t length = utf8_length(p, end, valid_prefix)) {
        p += length;
        continue;
      }
      // Not UTF-8: the lead byte and the continuation bytes that still fitted become one
      // U+FFFD; the byte that broke the sequence starts over.
      out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
      out.append(UTF8_REPLACEMENT);
      p += valid_prefix;
      run = p;
      continue;
    }
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    append_escape(out, c);
    run = ++p;
  }
  out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
  out.push_back('"');
}

void json_append(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      out.append("null");
      return;
    case Json::value_t::boolean:
      out.append(value.get<bool>() ? "true" : "false");
      return;
    case Json::value_t::number_integer:
      json_append_integer(out, value.get<std::int64_t>());
      return;
    // Unsigned values above the int64 range need their own to_chars call rather than
    // json_append_integer.
    case Json::value_t::number_unsigned: {
      char buffer[24];
      auto end = std::to_chars(buffer, buffer + sizeof buffer, value.get<std::uint64_t>()).ptr;
      out.append(buffer, end);
      return;
    }
    case Json::value_t::number_float:
      json_append_number(out, value.get<double>());
      return;
    case Json::value_t::string:
      json_append_string(out, value.get_ref<const std::string&>());
      return;
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const Json& item : value) {
        if (!first) out.push_back(',');
        first = false;
        json_append(out, item);
      }
      out.push_back(']');
      return;
    }
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      // Keys come out in the order ordered_json keeps them and get the same string escaping as
      // values.
      for (const auto& [key, item] : value.items()) {
        if (!first) out.push_back(',');
        first = false;
        json_append_string(out, key);
        out.push_back(':');
        json_append(out, item);
      }
      out.push_back('}');
      return;
    }
    case Json::value_t::binary: {
      // As nlohmann writes binary values (never part of an answer).
      const auto& binary = value.get_binary();
      out.append("{\"bytes\":[");
      for (std::size_t i = 0; i < binary.size(); ++i) {
        if (i) out.push_back(',');
        json_append_integer(out, binary[i]);
      }
      out.append("],\"subtype\":");
      if (binary.has_subtype()) {
        json_append_integer(out, binary.subtype());
      } else {
        out.append("null");
      }
      out.push_back('}');
      return;
    }
    case Json::value_t::discarded:
      out.append("<discarded>");
      return;
  }
}

std::string json_text(const Json& value) {
  std::string out;
  json_append(out, value);
  return out;
}

// ---- ByteSource -----------------------------------------------------------------------------

std::string ByteSource::text() const {
  std::string out;
  out.reserve(size());
  // A source may give fewer bytes than asked, so the loop keeps asking from the new end until
  // size() bytes are in.
  while (out.size() < size()) {
    const std::size_t before = out.size();
    write_from(before, size() - before, out);
    // A source that adds nothing would make the loop spin forever, so it is treated as a logic
    // error.
    if (out.size() == before) throw std::logic_error("a byte source wrote nothing");
  }
  out.resize(size());
  return out;
}

// ---- TextBlocks -----------------------------------------------------------------------------

std::string& TextBlocks::tail() {
  // A new block starts only once the last one has reached BLOCK bytes, so a block can end a little
  // over BLOCK.
  if (blocks_.empty() || blocks_.back().size() >= BLOCK) {
    blocks_.emplace_back();
    // A little room over the block size for the piece that crosses it.
    blocks_.back().reserve(BLOCK + BLOCK / 16);
  }
  return blocks_.back();
}

std::size_t TextBlocks::size() const {
  std::size_t total = 0;
  for (const auto& block : blocks_) total += block.size();
  return total;
}

void TextBlocks::write_from(std::size_t offset, std::size_t budget, std::string& out) const {
  for (const auto& block : blocks_) {
    // Whole blocks before `offset` are skipped by subtracting their sizes. For example, offset
    // 1,048,580 after a first block of 1,048,576 bytes starts 4 bytes into the second block.
    if (offset >= block.size()) {
      offset -= block.size();
      continue;
    }
    std::size_t count = std::min(budget, block.size() - offset);
    out.append(block, offset, count);
    budget -= count;
    offset = 0;
    if (budget == 0) return;
  }
}

// ---- JsonBody -------------------------------------------------------------------------------

JsonBody::Part& JsonBody::literal_part() {
  // A new literal part starts only after a source part, so consecutive raw and value calls share
  // one string, which starts at the current total size.
  if (parts_.empty() || parts_.back().source) parts_.push_back({size_, std::string(), nullptr});
  return parts_.back();
}

JsonBody& JsonBody::raw(std::string_view bytes) {
  literal_part().text.append(bytes);
  size_ += bytes.size();
  return *this;
}

JsonBody& JsonBody::value(const Json& value) {
  std::string& text = literal_part().text;
  std::size_t before = text.size();
  json_append(text, value);
  size_ += text.size() - before;
  return *this;
}

JsonBody& JsonBody::source(std::shared_ptr<const ByteSource> source) {
  // The source's size is read once here; every later start offset assumes it stays the same.
  std::size_t size = source->size();
  parts_.push_back({size_, std::string(), std::move(source)});
  size_ += size;
  return *this;
}

void JsonBody::write_from(std::size_t offset, std::size_t budget, std::string& out) const {
  // upper_bound finds the first part starting after `offset`, and stepping back gives the part
  // that holds it. Parts are sorted by start because each begins at the total size before it was
  // added.
  auto part = std::upper_bound(parts_.begin(), parts_.end(), offset,
                               [](std::size_t at, const Part& p) { return at < p.start; });
  --part;  // the part holding `offset`
  const std::size_t start = out.size();
  for (; part != parts_.end() && out.size() - start < budget; ++part) {
    // Only the first part is entered part-way; every later part is read from its beginning.
    std::size_t inner = offset > part->start ? offset - part->start : 0;
    std::size_t wanted = budget - (out.size() - start);
    if (part->source) {
      std::size_t left = part->source->size() - inner;
      // An empty source, which shares its start with the part after it, is passed over instead of
      // being asked for bytes it doesn't have.
      if (left == 0) continue;
      part->source->write_from(inner, std::min(wanted, left), out);
    } else {
      std::size_t count = std::min(wanted, part->text.size() - inner);
      out.append(part->text, inner, count);
    }
  }
}

}  // namespace qelvan
