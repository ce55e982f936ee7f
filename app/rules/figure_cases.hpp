// The cases as the dashboard and board figures see them: one small struct per case holding only
// the fields the figures read, and each case's payments and expenses, without a JSON tree.
//
// A field keeps the kind its value was stored with, because the figures treat kinds
// differently: a text field prints a number by its digits, a whole number reads as a date
// (20250101), a money sum adds only numbers while the recovery target also reads numeric text,
// and so on (see alerts.hpp and board.hpp). The store fills this form straight from the rows
// (Store::cases_for_figures); `figure_cases_of` fills it from hydrated JSON records, which may
// hold any JSON kind in a field.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/formats/byte_arena.hpp"

namespace qelvan {

using Json = nlohmann::ordered_json;
using Date = std::chrono::year_month_day;
using CaseList = Json::array_t;

//! One stored value: its kind and its number or text. Text lives in the FigureCases it belongs
//! to. `missing` is a key the record does not have (the store's rows always have their keys).
class FigureValue {
 public:
  enum class Kind : std::uint8_t { missing, null, integer, real, text, boolean, other };

  FigureValue() = default;
  static FigureValue null();
  static FigureValue integer(std::int64_t value);
  static FigureValue real(double value);
  static FigureValue boolean(bool value);
  //! Text that stays valid as long as the value is used.
  static FigureValue text(std::string_view text);
  //! A JSON object or array, by its compact text.
  static FigureValue other(std::string_view json);

  Kind kind() const { return kind_; }
  bool is_number() const { return kind_ == Kind::integer || kind_ == Kind::real; }
  //! The number of an integer or real value (0 for the other kinds).
  double number() const;
  std::int64_t integer_value() const { return kind_ == Kind::integer ? integer_ : 0; }
  double real_value() const { return kind_ == Kind::real ? real_ : 0.0; }
  bool boolean_value() const { return kind_ == Kind::boolean && integer_ != 0; }
  //! The bytes of a text value, the JSON text of an `other` one; empty for the rest.
  std::string_view text_value() const;

 private:
  Kind kind_ = Kind::missing;
  std::uint32_t size_ = 0;
  union {
    std::int64_t integer_ = 0;
    double real_;
    const char* data_;
  };
};

//! Missing, null or empty text: the values a date or name falls back from.
bool is_empty(const FigureValue& value);
//! The text form alerts print: text as it is, null and missing as nothing, booleans as "True"
//! and "False", numbers, objects and arrays as their JSON text. `scratch` holds converted text.
std::string_view text_of(const FigureValue& value, std::string& scratch);
//! The text form the board groups and dates by: as `text_of`, but booleans as "true"/"false".
std::string_view plain_text_of(const FigureValue& value, std::string& scratch);
//! A number, or decimal text that reads wholly as a finite number; anything else counts 0.
double number_of(const FigureValue& value);
//! The stored date of text, or of a whole number read by its digits (20250101), as `_parse`
//! in alerts.hpp reads text; other kinds never read as a date.
std::optional<Date> read_date(const FigureValue& value);
//! Whole days from `today` to `read_date(value)`: positive ahead, 0 today, negative past.
std::optional<int> day_diff(const FigureValue& value, const Date& today);
//! Appends the value as JSON; a missing value as null.
void json_append_value(std::string& out, const FigureValue& value);

//! A payment's date and amount, or an expense's amount (its date missing).
struct FigureEntry {
  FigureValue date;
  FigureValue amount;
};

//! The fields of one case the figures read, by their record key. The four dates and the next
//! action are the record's camelCase value, or its snake_case column's when that is missing or
//! empty; `recover_target_column` is the `recover_target` column, read when the target is 0.
struct FigureCase {
  FigureValue id, case_no, insured, type, status, owner, lawyer;
  FigureValue recover_target, recover_target_column;
  FigureValue limit_date, next_date, next_action, hearing_date, court, court_case_no;
  FigureValue pay_date, filing_date, created_at;
  //! The case's entries: payments[payments_begin, payments_end) and likewise the expenses,
  //! each oldest first as in the record.
  std::uint32_t payments_begin = 0, payments_end = 0;
  std::uint32_t expenses_begin = 0, expenses_end = 0;
};

//! The cases of one scope in their order, with their entries and the text of their values.
struct FigureCases {
  std::vector<FigureCase> cases;
  std::vector<FigureEntry> payments;
  std::vector<FigureEntry> expenses;
  ByteArena text;

  std::span<const FigureEntry> payments_of(const FigureCase& c) const {
    return {payments.data() + c.payments_begin, c.payments_end - c.payments_begin};
  }
  std::span<const FigureEntry> expenses_of(const FigureCase& c) const {
    return {expenses.data() + c.expenses_begin, c.expenses_end - c.expenses_begin};
  }
  //! `bytes` kept in this set's storage.
  FigureValue keep_text(std::string_view bytes) { return FigureValue::text(text.add(bytes)); }
};

//! A JSON value in this form. Text refers to the JSON string's own bytes, so the value lives
//! no longer than `value`; an object's or array's text goes into `storage` (left empty
//! without one).
FigureValue figure_value(const Json& value, ByteArena* storage = nullptr);

//! The field of FigureCase a record key names (camelCase, as in `FigureCase`'s comments), or
//! nullptr when the form does not hold it.
FigureValue FigureCase::*figure_field(std::string_view key);

//! Adds one hydrated JSON record (camelCase keys, snake_case column names as fallbacks; any
//! JSON kind in any field; a record that is not an object has no fields). The text of the
//! values refers to `record`, which must outlive `cases`.
void add_figure_record(FigureCases& cases, const Json& record);
//! The compact form of JSON case records, in their order; it refers to `records`' text.
FigureCases figure_cases_of(const CaseList& records);

//! True for a text status that is one of CLOSED_STATUSES.
bool is_closed_status(const FigureValue& status);
inline bool is_closed(const FigureCase& c) { return is_closed_status(c.status); }
//! The recovery target: `recover_target` read as a number, else the column's, else 0.
double target_of(const FigureCase& c);
//! Sum of the case's payment amounts (numbers and numeric text), in payment order.
double paid_total(const FigureCases& cases, const FigureCase& c);
//! Appends the case's paid sum as the records print it: 0 without payments, else a double.
void append_paid(std::string& out, const FigureCases& cases, const FigureCase& c);
//! The recovery rate in percent capped at 100; nothing when the target is 0 or less.
std::optional<double> recovery_rate(const FigureCases& cases, const FigureCase& c);
//! Appends the rate as the records print it: the whole number 0 without one, else a double.
void append_rate(std::string& out, const FigureCases& cases, const FigureCase& c);

}  // namespace qelvan
