/*
 * Builds and reads the compact per-case form the figures use. FigureValue is a tagged union: each
 * factory sets the kind and one member, the accessors give 0 or empty for any other kind, and a
 * text value only points at bytes held elsewhere, in the JSON record or the FigureCases arena.
 * add_figure_record converts one record field by field and appends its payments and expenses to
 * the shared vectors, keeping begin/end indices so that payments_of and expenses_of are slices.
 * The free functions then read values as text, numbers, dates, paid sums and rates and write JSON
 * pieces through json_writer.
 */
#include "app/rules/figure_cases.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "app/rules/alerts.hpp"
#include "app/formats/json_writer.hpp"

namespace qelvan {
namespace {

// A pointer lets callers tell a missing key (nullptr) from a stored null.
const Json* record_key(const Json& record, const char* key) {
  if (!record.is_object()) return nullptr;
  auto it = record.find(key);
  return it == record.end() ? nullptr : &*it;
}

// Only missing, null and "" count as empty here; "  " or 0 do not, so no column fallback is taken
// for them.
bool is_empty_json(const Json* value) {
  return value == nullptr || value->is_null() ||
         (value->is_string() && value->get_ref<const std::string&>().empty());
}

// A missing key stays the default Kind::missing, distinct from null; objects and arrays get their
// text stored in the set's arena.
FigureValue value_of(FigureCases& cases, const Json* value) {
  return value == nullptr ? FigureValue() : figure_value(*value, &cases.text);
}

// The camelCase value, or the column's when the camelCase one is missing or empty (null when
// there is neither).
FigureValue record_field_or_column(FigureCases& cases, const Json& record, const char* key,
                            const char* column) {
  // Unlike the plain fields these never come out missing: {"limitDate": ""} without a `limit_date`
  // key gives null.
  const Json* value = record_key(record, key);
  if (!is_empty_json(value)) return value_of(cases, value);
  const Json* fallback = record_key(record, column);
  return fallback ? value_of(cases, fallback) : FigureValue::null();
}

// A payments or expenses key that is not an array yields no entries.
const Json::array_t* entry_list(const Json& record, const char* key) {
  const Json* list = record_key(record, key);
  return list != nullptr && list->is_array() ? &list->get_ref<const Json::array_t&>() : nullptr;
}

}  // namespace

// ---- values ---------------------------------------------------------------------------------

FigureValue FigureValue::null() {
  FigureValue v;
  v.kind_ = Kind::null;
  return v;
}

FigureValue FigureValue::integer(std::int64_t value) {
  FigureValue v;
  v.kind_ = Kind::integer;
  v.integer_ = value;
  return v;
}

FigureValue FigureValue::real(double value) {
  FigureValue v;
  v.kind_ = Kind::real;
  v.real_ = value;
  return v;
}

FigureValue FigureValue::boolean(bool value) {
  FigureValue v;
  v.kind_ = Kind::boolean;
  v.integer_ = value ? 1 : 0;
  return v;
}

// Only the pointer and the length are kept; the caller keeps the bytes alive as long as the value
// is used.
FigureValue FigureValue::text(std::string_view text) {
  FigureValue v;
  v.kind_ = Kind::text;
  v.data_ = text.data();
  v.size_ = static_cast<std::uint32_t>(text.size());
  return v;
}

FigureValue FigureValue::other(std::string_view json) {
  // Reuses `text` to store the pointer and size, then relabels the kind.
  FigureValue v = text(json);
  v.kind_ = Kind::other;
  return v;
}

// Booleans and text give 0 here; number_of is the one that reads numeric text.
double FigureValue::number() const {
  if (kind_ == Kind::integer) return static_cast<double>(integer_);
  if (kind_ == Kind::real) return real_;
  return 0.0;
}

std::string_view FigureValue::text_value() const {
  if (kind_ != Kind::text && kind_ != Kind::other) return {};
  return {data_, size_};
}

// A number 0, false or an object's text are not empty.
bool is_empty(const FigureValue& value) {
  switch (value.kind()) {
    case FigureValue::Kind::missing:
    case FigureValue::Kind::null:
      return true;
    case FigureValue::Kind::text:
      return value.text_value().empty();
    default:
      return false;
  }
}

std::string_view plain_text_of(const FigureValue& value, std::string& scratch) {
  switch (value.kind()) {
    case FigureValue::Kind::text:
    case FigureValue::Kind::other:
      return value.text_value();
    case FigureValue::Kind::missing:
    case FigureValue::Kind::null:
      return {};
    case FigureValue::Kind::boolean:
      // Lowercase here; text_of replaces these with "True" and "False".
      return value.boolean_value() ? "true" : "false";
    case FigureValue::Kind::integer:
      // The view refers to `scratch`, so it is valid only until `scratch` is changed: integer 42
      // gives "42".
      scratch = std::to_string(value.integer_value());
      return scratch;
    case FigureValue::Kind::real:
      // The digits the records' JSON library prints, as these texts always had.
      scratch = Json(value.real_value()).dump();
      return scratch;
  }
  return {};
}

std::string_view text_of(const FigureValue& value, std::string& scratch) {
  if (value.kind() == FigureValue::Kind::boolean) return value.boolean_value() ? "True" : "False";
  return plain_text_of(value, scratch);
}

double number_of(const FigureValue& value) {
  if (value.is_number()) return value.number();
  if (value.kind() != FigureValue::Kind::text) return 0.0;
  const std::string text(value.text_value());
  double parsed = 0.0;
  char tail = 0;
  // Exactly one conversion must succeed, so the trailing %c fails when only blanks follow: "12.5 "
  // gives 12.5, while "12.5元" (two conversions), "abc" (none) and "" (EOF) give 0; an infinite or
  // NaN result also gives 0.
  if (std::sscanf(text.c_str(), " %lf %c", &parsed, &tail) == 1 && std::isfinite(parsed)) {
    return parsed;
  }
  return 0.0;
}

std::optional<Date> read_date(const FigureValue& value) {
  if (value.kind() == FigureValue::Kind::text) return _parse(value.text_value());
  // A whole number such as 20250101 reads through its decimal text.
  if (value.kind() == FigureValue::Kind::integer) return _parse(std::to_string(value.integer_value()));
  // Reals, booleans, null, missing and objects never read as a date.
  return std::nullopt;
}

std::optional<int> day_diff(const FigureValue& value, const Date& today) {
  std::optional<Date> date = read_date(value);
  if (!date) return std::nullopt;
  // Counts days between the two sys_days: a date two days after today gives 2, one day before
  // gives -1.
  return static_cast<int>((std::chrono::sys_days{*date} - std::chrono::sys_days{today}).count());
}

void json_append_value(std::string& out, const FigureValue& value) {
  switch (value.kind()) {
    // Missing writes null too, so a written key always has a value.
    case FigureValue::Kind::missing:
    case FigureValue::Kind::null:
      out += "null";
      return;
    case FigureValue::Kind::integer:
      json_append_integer(out, value.integer_value());
      return;
    case FigureValue::Kind::real:
      json_append_number(out, value.real_value());
      return;
    case FigureValue::Kind::text:
      json_append_string(out, value.text_value());
      return;
    case FigureValue::Kind::boolean:
      out += value.boolean_value() ? "true" : "false";
      return;
    case FigureValue::Kind::other:
      // The stored text is already JSON, so it is appended as it is, without quotes.
      out += value.text_value();
      return;
  }
}

FigureValue figure_value(const Json& value, ByteArena* storage) {
  switch (value.type()) {
    case Json::value_t::null:
      return FigureValue::null();
    case Json::value_t::string:
      // The view points into the JSON string itself, so the value must not outlive `value`.
      return FigureValue::text(value.get_ref<const std::string&>());
    case Json::value_t::boolean:
      return FigureValue::boolean(value.get<bool>());
    case Json::value_t::number_integer:
      return FigureValue::integer(value.get<std::int64_t>());
    case Json::value_t::number_unsigned: {
      // Beyond the signed range only the number survives, not its digits (never stored so).
      auto number = value.get<std::uint64_t>();
      // Unsigned values within the int64 range stay whole numbers; only larger ones lose digits as
      // doubles.
      if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return FigureValue::integer(static_cast<std::int64_t>(number));
      }
      return FigureValue::real(static_cast<double>(number));
    }
    case Json::value_t::number_float:
      return FigureValue::real(value.get<double>());
    default:
      // Objects and arrays; without `storage` their text is left empty.
      return FigureValue::other(storage ? storage->add(value.dump()) : std::string_view());
  }
}

// ---- cases ----------------------------------------------------------------------------------

FigureValue FigureCase::*figure_field(std::string_view key) {
  // A linear search over 17 exact camelCase keys; snake_case names such as "recover_target" give
  // nullptr.
  static const std::pair<std::string_view, FigureValue FigureCase::*> FIELDS[] = {
      {"id", &FigureCase::id},
      {"caseNo", &FigureCase::case_no},
      {"insured", &FigureCase::insured},
      {"type", &FigureCase::type},
      {"status", &FigureCase::status},
      {"owner", &FigureCase::owner},
      {"lawyer", &FigureCase::lawyer},
      {"recoverTarget", &FigureCase::recover_target},
      {"limitDate", &FigureCase::limit_date},
      {"nextDate", &FigureCase::next_date},
      {"nextAction", &FigureCase::next_action},
      {"hearingDate", &FigureCase::hearing_date},
      {"court", &FigureCase::court},
      {"courtCaseNo", &FigureCase::court_case_no},
      {"payDate", &FigureCase::pay_date},
      {"filingDate", &FigureCase::filing_date},
      {"createdAt", &FigureCase::created_at},
  };
  for (const auto& [name, field] : FIELDS) {
    if (name == key) return field;
  }
  return nullptr;
}

void add_figure_record(FigureCases& cases, const Json& record) {
  FigureCase c;
  // Plain fields take no snake_case column fallback.
  auto plain = [&](const char* key) { return value_of(cases, record_key(record, key)); };
  c.id = plain("id");
  c.case_no = plain("caseNo");
  c.insured = plain("insured");
  c.type = plain("type");
  c.status = plain("status");
  c.owner = plain("owner");
  c.lawyer = plain("lawyer");
  c.recover_target = plain("recoverTarget");
  // The column is kept apart so that target_of can fall back to it.
  c.recover_target_column = plain("recover_target");
  c.limit_date = record_field_or_column(cases, record, "limitDate", "limit_date");
  c.next_date = record_field_or_column(cases, record, "nextDate", "next_date");
  c.next_action = record_field_or_column(cases, record, "nextAction", "next_action");
  c.hearing_date = record_field_or_column(cases, record, "hearingDate", "hearing_date");
  c.court = plain("court");
  c.court_case_no = plain("courtCaseNo");
  c.pay_date = plain("payDate");
  c.filing_date = plain("filingDate");
  c.created_at = plain("createdAt");

  // Each record appends all its entries before the next record, so the slices are contiguous: a
  // first case with two payments gets [0, 2), the next starts at 2.
  c.payments_begin = static_cast<std::uint32_t>(cases.payments.size());
  if (const auto* list = entry_list(record, "payments")) {
    for (const Json& p : *list) {
      // An entry that is not an object gives a missing date and amount through record_key.
      cases.payments.push_back({value_of(cases, record_key(p, "date")),
                                value_of(cases, record_key(p, "amount"))});
    }
  }
  c.payments_end = static_cast<std::uint32_t>(cases.payments.size());
  c.expenses_begin = static_cast<std::uint32_t>(cases.expenses.size());
  if (const auto* list = entry_list(record, "expenses")) {
    for (const Json& e : *list) {
      // Expenses keep only the amount; their date stays missing.
      cases.expenses.push_back({FigureValue(), value_of(cases, record_key(e, "amount"))});
    }
  }
  c.expenses_end = static_cast<std::uint32_t>(cases.expenses.size());
  cases.cases.push_back(c);
}

FigureCases figure_cases_of(const CaseList& records) {
  FigureCases cases;
  // Only the case vector is reserved; the entry vectors grow as records are added.
  cases.cases.reserve(records.size());
  for (const Json& record : records) add_figure_record(cases, record);
  return cases;
}

bool is_closed_status(const FigureValue& status) {
  // Only a text status can match, so a numeric status is never closed.
  if (status.kind() != FigureValue::Kind::text) return false;
  const std::string_view text = status.text_value();
  return std::find(CLOSED_STATUSES.begin(), CLOSED_STATUSES.end(), text) != CLOSED_STATUSES.end();
}

double target_of(const FigureCase& c) {
  double value = number_of(c.recover_target);
  // A target of 0, or text that does not read as a number, falls back to the column: "" then
  // column "5000" gives 5000; a negative target is kept.
  if (value != 0.0) return value;
  return number_of(c.recover_target_column);
}

double paid_total(const FigureCases& cases, const FigureCase& c) {
  double sum = 0.0;
  for (const FigureEntry& p : cases.payments_of(c)) sum += number_of(p.amount);
  return sum;
}

void append_paid(std::string& out, const FigureCases& cases, const FigureCase& c) {
  // No entries write the whole number 0; entries that sum to zero still go through
  // json_append_number.
  if (c.payments_end == c.payments_begin) {
    out += '0';
  } else {
    json_append_number(out, paid_total(cases, c));
  }
}

std::optional<double> recovery_rate(const FigureCases& cases, const FigureCase& c) {
  double target = target_of(c);
  // A target of 0 or less has no rate. Paid 2500 of 10000 gives 25; paid 6000 of 5000 gives 120,
  // capped to 100.
  if (target <= 0) return std::nullopt;
  return std::min(100.0, paid_total(cases, c) / target * 100.0);
}

void append_rate(std::string& out, const FigureCases& cases, const FigureCase& c) {
  std::optional<double> rate = recovery_rate(cases, c);
  if (rate) {
    json_append_number(out, *rate);
  } else {
    // Without a rate the whole number 0 is written, not a double.
    out += '0';
  }
}

}  // namespace qelvan
