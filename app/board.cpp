/*
 * Turns a list of case objects into the figures of the dashboard and the board. These are counts
 * per status and type, payment sums for the last six months, the largest owner and lawyer groups,
 * and the age of open cases. Grouped figures collect GroupRow values whose MoneySum amounts are
 * sorted largest first and cut to a limit. Lookups go through find_key, so a case that is not an
 * object or lacks a key counts as empty. Both payload functions also accept raw Json, where
 * anything but an array means no cases.
 */
#include "app/board.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "app/records.hpp"
#include "app/text.hpp"

namespace qelvan {
namespace {

// A money sum that stays the whole number 0 until something is added, so that a sum over
// nothing prints as 0 and every other sum as a double.
class MoneySum {
 public:
  void add(const Json& value) {
    // Null or text amounts are skipped and do not set any_, so a sum of only nulls still prints
    // the integer 0.
    if (!value.is_number()) return;
    any_ = true;
    total_ += value.get<double>();
  }
  double value() const { return total_; }
  // With nothing added this gives the integer 0; after add(1500) it gives 1500.0.
  Json json() const { return any_ ? Json(total_) : Json(0); }

 private:
  bool any_ = false;
  double total_ = 0.0;
};

// One row of a grouped figure: label, count and amount.
struct GroupRow {
  explicit GroupRow(std::string row_label) : label(std::move(row_label)) {}

  std::string label;
  int count = 0;
  MoneySum amount;

  Json json() const {
    Json row;
    row["label"] = label;
    row["count"] = count;
    row["amount"] = amount.json();
    return row;
  }
};

// A record that is not an object yields nullptr, so every lookup treats it as having no such key.
const Json* find_key(const Json& record, const char* key) {
  if (!record.is_object()) return nullptr;
  auto it = record.find(key);
  return it == record.end() ? nullptr : &*it;
}

// The case's recovery target for sums; a missing or zero target adds nothing.
Json target_value(const Json& c) {
  const Json* target = find_key(c, "recoverTarget");
  // A zero target becomes null rather than 0.0, so MoneySum ignores it and a group whose targets
  // are all zero still prints the integer 0.
  if (target == nullptr || !target->is_number() || target->get<double>() == 0.0) return Json();
  return *target;
}

std::string text_value(const Json& c, const char* key) {
  const Json* value = find_key(c, key);
  if (value == nullptr || value->is_null()) return "";
  // Values that are not text are rendered with dump, so the number 42 becomes "42".
  return value->is_string() ? value->get<std::string>() : value->dump();
}

bool text_equals(const Json& c, const char* key, const std::string& expected) {
  const Json* value = find_key(c, key);
  // Only an exact string match counts; a number or null never matches.
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == expected;
}

void sort_rows_by_amount(std::vector<GroupRow>& rows) {
  // Largest amount first. The stable sort keeps vocabulary order, or first-seen order, among equal
  // amounts.
  std::stable_sort(rows.begin(), rows.end(), [](const GroupRow& a, const GroupRow& b) {
    return a.amount.value() > b.amount.value();
  });
}

Json rows_json(const std::vector<GroupRow>& rows, std::size_t limit) {
  Json out = Json::array();
  for (std::size_t i = 0; i < rows.size() && i < limit; ++i) out.push_back(rows[i].json());
  return out;
}

Json by_status(const CaseList& cases) {
  Json rows = Json::array();
  // Gives one row for each entry of STATUSES in that order, zero counts included.
  for (const auto& status : STATUSES) {
    auto count = std::count_if(cases.begin(), cases.end(),
                               [&](const Json& c) { return text_equals(c, "status", status); });
    rows.push_back(Json{{"name", status}, {"value", static_cast<int>(count)}});
  }
  return rows;
}

Json by_type(const CaseList& cases) {
  std::vector<GroupRow> rows;
  for (const auto& type : TYPES) {
    GroupRow row(type);
    for (const auto& c : cases) {
      if (!text_equals(c, "type", type)) continue;
      ++row.count;
      row.amount.add(target_value(c));
    }
    // Types with no cases are dropped before sorting.
    if (row.count > 0) rows.push_back(std::move(row));
  }
  sort_rows_by_amount(rows);
  return rows_json(rows, rows.size());
}

Json monthly(const CaseList& cases, const Date& today) {
  Json rows = Json::array();
  for (const auto& month : _month_keys(6, today)) {
    MoneySum value;
    for (const auto& c : cases) {
      const Json* payments = find_key(c, "payments");
      if (payments == nullptr || !payments->is_array()) continue;
      for (const auto& p : *payments) {
        // The first seven characters of the payment date must equal the "YYYY-MM" key. A missing
        // date gives "", which never matches.
        if (text_value(p, "date").substr(0, 7) == month.key) value.add(p.value("amount", Json()));
      }
    }
    rows.push_back(Json{{"label", month.label}, {"value", value.json()}});
  }
  return rows;
}

Json first_n(const Json& list, std::size_t n) {
  Json out = Json::array();
  if (!list.is_array()) return out;
  for (std::size_t i = 0; i < list.size() && i < n; ++i) out.push_back(list[i]);
  return out;
}

const CaseList& as_list(const Json& cases) {
  static const CaseList none;
  // The static empty list lets a non-array input return a reference that stays valid.
  return cases.is_array() ? cases.get_ref<const Json::array_t&>() : none;
}

}  // namespace

std::vector<MonthKey> _month_keys(int n, const Date& today) {
  std::vector<MonthKey> keys;
  const int year = static_cast<int>(today.year());
  const int month = static_cast<int>(static_cast<unsigned>(today.month()));
  // Yields the keys oldest first, ending with today's month.
  for (int i = n - 1; i >= 0; --i) {
    int y = year;
    int m = month - i;
    // Wraps back across years. For example, month 3 with i = 5 gives m = -2, which becomes 10 of
    // the previous year.
    while (m <= 0) {
      m += 12;
      --y;
    }
    char key[16];
    // The key is zero-padded, such as "%04d-%02d" producing 0007-03 for year 7 and month 3, so
    // that it compares equal to a date prefix.
    std::snprintf(key, sizeof key, "%04d-%02d", y, m);
    keys.push_back({key, std::to_string(m) + "月"});
  }
  return keys;
}

Json _group_sum(const CaseList& cases, std::string_view field) {
  const std::string key(field);
  std::vector<GroupRow> rows;
  for (const auto& c : cases) {
    std::string name = trim(text_value(c, key.c_str()));
    // A missing or blank field falls under one fixed placeholder label.
    if (name.empty()) name = "未指定";
    // A linear search keeps groups in first-seen order, so the cost grows with cases × groups.
    auto it = std::find_if(rows.begin(), rows.end(), [&](const GroupRow& r) { return r.label == name; });
    if (it == rows.end()) it = rows.insert(rows.end(), GroupRow(name));
    ++it->count;
    it->amount.add(target_value(c));
  }
  sort_rows_by_amount(rows);
  // Only the GROUP_ROWS_SHOWN largest groups are returned.
  return rows_json(rows, GROUP_ROWS_SHOWN);
}

Json _aging_buckets(const CaseList& cases, const Date& today) {
  std::vector<GroupRow> rows{GroupRow("≤90天"), GroupRow("91-180天"), GroupRow("181-365天"),
                             GroupRow(">365天")};
  for (const auto& c : cases) {
    if (is_closed(c)) continue;
    // The fallback goes by emptiness alone: an unreadable payDate still is the start.
    std::string start = text_value(c, "payDate");
    if (start.empty()) start = text_value(c, "filingDate");
    if (start.empty()) start = text_value(c, "createdAt").substr(0, 10);
    auto d = day_diff(Json(start), today);
    // The age is the negated day_diff. When day_diff yields nothing, the age is 0 and the case
    // lands in the first bucket.
    int age = d ? -*d : 0;
    // Ages of 90 or less, negative ones included, go to bucket 0, 91 to 180 to bucket 1, 181 to
    // 365 to bucket 2, and 366 or more to bucket 3.
    std::size_t index = age <= 90 ? 0 : age <= 180 ? 1 : age <= 365 ? 2 : 3;
    ++rows[index].count;
    rows[index].amount.add(target_value(c));
  }
  return rows_json(rows, rows.size());
}

Json dashboard_payload(const CaseList& cases, const Json& meta, const Date& today) {
  Json payload;
  payload["stats"] = compute_stats(cases, today);
  payload["alerts"] = payload["stats"]["alerts"];
  Json recent = Json::array();
  // Recent cases are the first RECENT_CASES_SHOWN in the order given, with no sorting here.
  for (std::size_t i = 0; i < cases.size() && i < RECENT_CASES_SHOWN; ++i) recent.push_back(cases[i]);
  payload["recentCases"] = std::move(recent);
  payload["meta"] = meta;
  return payload;
}

Json dashboard_payload(const Json& cases, const Json& meta, const Date& today) {
  return dashboard_payload(as_list(cases), meta, today);
}

Json board_payload(const CaseList& cases, const Date& today) {
  Json payload;
  payload["stats"] = compute_stats(cases, today);
  payload["byStatus"] = by_status(cases);
  payload["byType"] = by_type(cases);
  payload["monthly"] = monthly(cases, today);
  payload["byOwner"] = _group_sum(cases, "owner");
  payload["byLawyer"] = _group_sum(cases, "lawyer");
  payload["aging"] = _aging_buckets(cases, today);
  // The board's alerts are cut to BOARD_ALERTS_SHOWN, while stats keeps the full list.
  payload["alerts"] = first_n(payload["stats"]["alerts"], BOARD_ALERTS_SHOWN);
  return payload;
}

Json board_payload(const Json& cases, const Date& today) { return board_payload(as_list(cases), today); }

}  // namespace qelvan
