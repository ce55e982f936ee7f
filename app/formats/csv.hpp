// A CSV writer in the spreadsheet dialect: comma-separated, a field quoted only when it holds a
// comma, a double quote, a carriage return or a line feed (inner quotes doubled), every row
// ended by CRLF.
//
// Text cells that a spreadsheet would run as a formula — beginning with "=", "+", "-", "@", a
// tab or a carriage return — are written with a leading apostrophe so that they are shown as
// text (CSV injection). Number cells are written as they are, so a negative amount stays a
// number.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qelvan::csv {

//! One cell of a row: text (guarded against formulas) or a number already written as text.
struct Cell {
  enum class Kind { text, number };
  std::string value;
  Kind kind = Kind::text;

  static Cell text(std::string value) { return {std::move(value), Kind::text}; }
  static Cell number(std::string value) { return {std::move(value), Kind::number}; }
};

//! True when a spreadsheet would evaluate a cell starting with `text` as a formula.
bool looks_like_formula(std::string_view text);
//! `text` as one field: formula guard, then quoting where the dialect needs it.
std::string text_field(std::string_view text);
//! `number` as one field: quoting only (numbers are never formula-guarded).
std::string number_field(std::string_view number);
//! Appends one row (fields joined by commas, then CRLF) to `out`.
void append_row(std::string& out, const std::vector<Cell>& cells);

}  // namespace qelvan::csv
