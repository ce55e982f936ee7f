// The case ledger as a CSV sheet for spreadsheet programs: byte-order mark, 28 column headers,
// one row per hydrated case record in the order given.
#pragma once

#include <string>

#include "app/rules/records.hpp"

namespace qelvan {

//! The whole ledger file for `cases` (a JSON array of hydrated case records).
std::string ledger_csv(const Json& cases);

//! The same file written case by case: `ledger_csv_begin` (byte-order mark and headers), then
//! `append_ledger_row` for each record in order.
void ledger_csv_begin(std::string& out);
void append_ledger_row(std::string& out, const Json& record);

//! The recovery rate with one decimal, the exact double rounded half to even, then "%".
std::string rate_text(const Json& rate);

//! Net recovery: paid sum minus expense sum; the whole number 0 when both are the whole 0.
Json net_recovery(const Json& paid_sum, const Json& expense_sum);

}  // namespace qelvan
