/*
 * Writes CSV rows cell by cell. A text cell gets the formula guard first, then every cell is
 * quoted only if it holds a comma, a quote or a line break.
 */
#include "app/formats/csv.hpp"

namespace qelvan::csv {
namespace {

std::string quoted_if_needed(std::string_view value) {
  if (value.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(value);
  std::string out;
  out.reserve(value.size() + 2);
  out += '"';
  for (char c : value) {
    // Doubling each quote keeps it literal, so a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

bool looks_like_formula(std::string_view text) {
  return !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
}

std::string text_field(std::string_view text) {
  if (!looks_like_formula(text)) return quoted_if_needed(text);
  // The apostrophe is added before the quoting check, so "=a,b" is written as "'=a,b" with quotes
  // around it.
  std::string guarded = "'";
  guarded += text;
  return quoted_if_needed(guarded);
}

std::string number_field(std::string_view number) {
  return quoted_if_needed(number);
}

void append_row(std::string& out, const std::vector<Cell>& cells) {
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i) out += ',';
    const Cell& cell = cells[i];
    out += cell.kind == Cell::Kind::number ? number_field(cell.value) : text_field(cell.value);
  }
  out += "\r\n";
}

}  // namespace qelvan::csv
