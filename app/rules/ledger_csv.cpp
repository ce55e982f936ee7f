/*
 * Writes the case ledger as CSV text. ledger_csv_begin writes leading bytes and the header row
 * from HEADERS; append_ledger_row then writes one row per record through case_row, whose cells
 * follow HEADERS column by column. Text columns pass through number_text and numeric ones become
 * number cells, while the rate text and the net recovery are computed here. A streaming caller
 * calls ledger_csv_begin once and then append_ledger_row per record; ledger_csv does both for a
 * whole list.
 */
#include "app/rules/ledger_csv.hpp"

#include <charconv>
#include <vector>

#include "app/formats/csv.hpp"

namespace qelvan {
namespace {

// The column headers in sheet order. "联系电话" stands twice: the insured's and the defendant's.
const char* const HEADERS[] = {
    "案件编号", "赔案号",   "被保险人", "联系电话",   "险种",     "出险日期", "赔付金额",
    "赔付日期", "追偿金额", "已回款",   "回收率",     "费用合计", "净回收",   "第三方责任人",
    "联系电话", "受理法院", "法院案号", "立案日期",   "开庭日期", "执行案号", "诉讼时效截止",
    "状态",     "承办律师", "经办人",   "下一步待办", "待办日期", "财产线索", "备注",
};

// A missing key yields a static null, so the returned reference stays valid.
const Json& member(const Json& record, const char* key) {
  static const Json null_value;
  auto found = record.find(key);
  return found == record.end() ? null_value : *found;
}

// Every text cell also passes through number_text.
csv::Cell text(const Json& record, const char* key) {
  return csv::Cell::text(number_text(member(record, key)));
}

csv::Cell number(const Json& value) {
  return csv::Cell::number(number_text(value));
}

// Only an integer 0 counts; a double 0.0 does not.
bool whole_zero(const Json& value) {
  return value.is_number_integer() || value.is_number_unsigned() ? value.get<long long>() == 0
                                                                 : false;
}

// The 28 cells must stay in the order of the 28 HEADERS, or columns shift under the wrong titles.
std::vector<csv::Cell> case_row(const Json& c) {
  const Json& paid_sum = member(c, "paidSum");
  const Json& expense_sum = member(c, "expenseSum");
  return {
      text(c, "caseNo"),
      text(c, "claimNo"),
      text(c, "insured"),
      text(c, "insuredPhone"),
      text(c, "type"),
      text(c, "accidentDate"),
      number(member(c, "paidAmount")),
      text(c, "payDate"),
      number(member(c, "recoverTarget")),
      number(paid_sum),
      csv::Cell::number(rate_text(member(c, "rate"))),
      number(expense_sum),
      number(net_recovery(paid_sum, expense_sum)),
      text(c, "defendant"),
      text(c, "defendantPhone"),
      text(c, "court"),
      text(c, "courtCaseNo"),
      text(c, "filingDate"),
      text(c, "hearingDate"),
      text(c, "execCaseNo"),
      text(c, "limitDate"),
      text(c, "status"),
      text(c, "lawyer"),
      text(c, "owner"),
      text(c, "nextAction"),
      text(c, "nextDate"),
      text(c, "assetClue"),
      text(c, "memo"),
  };
}

}  // namespace

std::string rate_text(const Json& rate) {
  // A rate that is not a number prints as 0.0%.
  double value = rate.is_number() ? rate.get<double>() : 0.0;
  // to_chars with a precision rounds the exact binary value, ties to even (12.25 → 12.2).
  char buffer[64];
  // Fixed with one decimal: 33.333 gives "33.3", then "%" makes "33.3%".
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
  std::string out(buffer, result.ec == std::errc() ? result.ptr : buffer);
  // A failed conversion leaves the text empty, which falls back to "0.0".
  if (out.empty()) out = "0.0";
  return out + "%";
}

Json net_recovery(const Json& paid_sum, const Json& expense_sum) {
  // Both whole zeros give the whole number 0; otherwise a double, with a non-number sum counting
  // 0: paid 5000.0 and expenses 0 give 5000.0.
  if (whole_zero(paid_sum) && whole_zero(expense_sum)) return 0;
  double paid = paid_sum.is_number() ? paid_sum.get<double>() : 0.0;
  double spent = expense_sum.is_number() ? expense_sum.get<double>() : 0.0;
  return paid - spent;
}

void ledger_csv_begin(std::string& out) {
  // Written once, before the header row.
  out += "\xEF\xBB\xBF";
  std::vector<csv::Cell> header;
  for (const char* title : HEADERS) header.push_back(csv::Cell::text(title));
  csv::append_row(out, header);
}

void append_ledger_row(std::string& out, const Json& record) {
  csv::append_row(out, case_row(record));
}

std::string ledger_csv(const Json& cases) {
  std::string out;
  ledger_csv_begin(out);
  for (const Json& record : cases) append_ledger_row(out, record);
  return out;
}

}  // namespace qelvan
