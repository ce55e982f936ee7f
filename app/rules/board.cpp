/*
 * Builds the dashboard and board payloads: case counts per status, target sums per type, owner and
 * lawyer, six monthly payment totals, aging buckets and a capped alert list. board_figures calls
 * write_stats once, then runs each writer into its own string and wraps it as a named
 * FigureMember. The Json-returning functions parse those bytes back into a tree. MoneySum keeps a
 * sum over nothing as the integer 0, and payment months and group names are read as plain text.
 */
#include "app/rules/board.hpp"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "app/rules/records.hpp"
#include "app/formats/text.hpp"

namespace qelvan {
namespace {

// A money sum that stays the whole number 0 until a number is added, so that a sum over
// nothing prints as 0 and every other sum as a double. Only numbers add: text does not.
class MoneySum {
 public:
  void add(const FigureValue& value) {
    // A text amount is skipped entirely and does not turn the sum into a double.
    if (!value.is_number()) return;
    any_ = true;
    total_ += value.number();
  }
  double value() const { return total_; }
  void append_json(std::string& out) const {
    if (any_) {
      json_append_number(out, total_);
    } else {
      out += '0';
    }
  }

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

  void append_json(std::string& out) const {
    out += "{\"label\":";
    json_append_string(out, label);
    out += ",\"count\":";
    json_append_integer(out, count);
    out += ",\"amount\":";
    amount.append_json(out);
    out += '}';
  }
};

// The case's recovery target for sums: a number other than 0; anything else adds nothing.
FigureValue summed_target(const FigureCase& c) {
  const FigureValue& target = c.recover_target;
  // A zero target returns an empty value so it adds nothing: a group whose targets are all zero
  // prints amount 0, not 0.0.
  return target.is_number() && target.number() != 0.0 ? target : FigureValue();
}

bool text_is(const FigureValue& value, std::string_view expected) {
  return value.kind() == FigureValue::Kind::text && value.text_value() == expected;
}

void sort_rows_by_amount(std::vector<GroupRow>& rows) {
  // Sorts by descending amount; the stable sort keeps first-seen order among equal amounts.
  std::stable_sort(rows.begin(), rows.end(), [](const GroupRow& a, const GroupRow& b) {
    return a.amount.value() > b.amount.value();
  });
}

void append_rows(std::string& out, const std::vector<GroupRow>& rows, std::size_t limit) {
  out += '[';
  for (std::size_t i = 0; i < rows.size() && i < limit; ++i) {
    if (i > 0) out += ',';
    rows[i].append_json(out);
  }
  out += ']';
}

void append_by_status(std::string& out, const FigureCases& cases) {
  out += '[';
  // Every status in STATUSES appears, zero counts included, in STATUSES order; only exact text
  // matches count.
  for (std::size_t i = 0; i < STATUSES.size(); ++i) {
    const std::string& status = STATUSES[i];
    auto count = std::count_if(cases.cases.begin(), cases.cases.end(),
                               [&](const FigureCase& c) { return text_is(c.status, status); });
    if (i > 0) out += ',';
    out += "{\"name\":";
    json_append_string(out, status);
    out += ",\"value\":";
    json_append_integer(out, count);
    out += '}';
  }
  out += ']';
}

void append_by_type(std::string& out, const FigureCases& cases) {
  std::vector<GroupRow> rows;
  for (const auto& type : TYPES) {
    GroupRow row(type);
    for (const FigureCase& c : cases.cases) {
      if (!text_is(c.type, type)) continue;
      ++row.count;
      row.amount.add(summed_target(c));
    }
    // Types with no cases are dropped, and cases whose type is not in TYPES are counted nowhere.
    if (row.count > 0) rows.push_back(std::move(row));
  }
  sort_rows_by_amount(rows);
  append_rows(out, rows, rows.size());
}

void append_monthly(std::string& out, const FigureCases& cases, const Date& today) {
  // Six months ending with today's month, oldest first.
  const std::vector<MonthKey> months = _month_keys(6, today);
  std::vector<MoneySum> values(months.size());
  // Each month's sum adds its payments in case and payment order, as a pass per month would.
  std::string scratch;
  for (const FigureCase& c : cases.cases) {
    for (const FigureEntry& p : cases.payments_of(c)) {
      std::string_view month = plain_text_of(p.date, scratch).substr(0, 7);
      for (std::size_t m = 0; m < months.size(); ++m) {
        // Each month key is distinct, so a payment adds to at most one month.
        if (month == months[m].key) values[m].add(p.amount);
      }
    }
  }
  out += '[';
  for (std::size_t m = 0; m < months.size(); ++m) {
    if (m > 0) out += ',';
    out += "{\"label\":";
    json_append_string(out, months[m].label);
    out += ",\"value\":";
    values[m].append_json(out);
    out += '}';
  }
  out += ']';
}

void append_group_sum(std::string& out, const FigureCases& cases, FigureValue FigureCase::*field) {
  std::vector<GroupRow> rows;
  std::string scratch;
  for (const FigureCase& c : cases.cases) {
    // Names are trimmed and blanks grouped as 未指定; rows are found by linear search and keep
    // first-seen order until sorted.
    std::string name = trim(plain_text_of(c.*field, scratch));
    if (name.empty()) name = "未指定";
    auto it = std::find_if(rows.begin(), rows.end(), [&](const GroupRow& r) { return r.label == name; });
    if (it == rows.end()) it = rows.insert(rows.end(), GroupRow(std::move(name)));
    ++it->count;
    it->amount.add(summed_target(c));
  }
  sort_rows_by_amount(rows);
  // Only the first GROUP_ROWS_SHOWN rows are written after sorting.
  append_rows(out, rows, GROUP_ROWS_SHOWN);
}

void append_aging(std::string& out, const FigureCases& cases, const Date& today) {
  std::vector<GroupRow> rows{GroupRow("≤90天"), GroupRow("91-180天"), GroupRow("181-365天"),
                             GroupRow(">365天")};
  std::string scratch;
  for (const FigureCase& c : cases.cases) {
    if (is_closed(c)) continue;
    // The fallback goes by emptiness alone: an unreadable payDate still is the start.
    std::string start(plain_text_of(c.pay_date, scratch));
    if (start.empty()) start = plain_text_of(c.filing_date, scratch);
    // created_at is cut to its first 10 characters, its date part.
    if (start.empty()) start = plain_text_of(c.created_at, scratch).substr(0, 10);
    auto d = day_diff(FigureValue::text(start), today);
    // Age is the number of days since the start; an empty or unreadable start, or a future one,
    // lands in the first bucket. Example: a start 200 days ago gives d = -200 and age 200, which
    // goes in 181-365天.
    int age = d ? -*d : 0;
    std::size_t index = age <= 90 ? 0 : age <= 180 ? 1 : age <= 365 ? 2 : 3;
    ++rows[index].count;
    rows[index].amount.add(summed_target(c));
  }
  // Aging rows keep their fixed order and are written even when empty.
  append_rows(out, rows, rows.size());
}

std::shared_ptr<const ByteSource> written(std::string text) {
  auto body = std::make_shared<JsonBody>();
  body->raw(text);
  return body;
}

const CaseList& case_array(const Json& cases) {
  static const CaseList none;
  return cases.is_array() ? cases.get_ref<const Json::array_t&>() : none;
}

Json read_back(const ByteSource& bytes) { return Json::parse(bytes.text()); }

// Each member's bytes are parsed back and stored under its key.
Json payload_of(const std::vector<FigureMember>& members) {
  Json payload = Json::object();
  for (const FigureMember& member : members) payload[member.key] = read_back(*member.json);
  return payload;
}

FigureValue FigureCase::*grouped_field(std::string_view key) {
  FigureValue FigureCase::*field = figure_field(key);
  // An unknown field key throws instead of grouping nothing.
  if (field == nullptr) throw std::invalid_argument("no figure field " + std::string(key));
  return field;
}

}  // namespace

// Example: n = 6 and today in 2025-02 gives 2024-09 through 2025-02, labelled 9月 through 2月; n of
// 0 or less gives no keys.
std::vector<MonthKey> _month_keys(int n, const Date& today) {
  std::vector<MonthKey> keys;
  const int year = static_cast<int>(today.year());
  const int month = static_cast<int>(static_cast<unsigned>(today.month()));
  for (int i = n - 1; i >= 0; --i) {
    int y = year;
    int m = month - i;
    while (m <= 0) {
      m += 12;
      --y;
    }
    char key[16];
    std::snprintf(key, sizeof key, "%04d-%02d", y, m);
    keys.push_back({key, std::to_string(m) + "月"});
  }
  return keys;
}

std::vector<FigureMember> dashboard_figures(const FigureCases& cases, const Date& today) {
  StatsBytes stats = write_stats(cases, today);
  return {{"stats", stats.json}, {"alerts", stats.alerts_json}};
}

std::vector<FigureMember> board_figures(const FigureCases& cases, const Date& today) {
  StatsBytes stats = write_stats(cases, today);
  std::vector<FigureMember> members;
  members.push_back({"stats", stats.json});
  auto add = [&](const char* key, auto write) {
    std::string text;
    write(text);
    members.push_back({key, written(std::move(text))});
  };
  add("byStatus", [&](std::string& out) { append_by_status(out, cases); });
  add("byType", [&](std::string& out) { append_by_type(out, cases); });
  add("monthly", [&](std::string& out) { append_monthly(out, cases, today); });
  add("byOwner", [&](std::string& out) { append_group_sum(out, cases, &FigureCase::owner); });
  add("byLawyer", [&](std::string& out) { append_group_sum(out, cases, &FigureCase::lawyer); });
  add("aging", [&](std::string& out) { append_aging(out, cases, today); });
  add("alerts", [&](std::string& out) {
    // The board shows only the first BOARD_ALERTS_SHOWN sorted alerts; the dashboard gets the
    // whole array.
    std::span<const Alert> all(stats.alerts);
    append_alerts(out, cases, all.first(std::min(all.size(), BOARD_ALERTS_SHOWN)));
  });
  return members;
}

Json _group_sum(const CaseList& cases, std::string_view field) {
  FigureValue FigureCase::*member = grouped_field(field);
  std::string text;
  append_group_sum(text, figure_cases_of(cases), member);
  return Json::parse(text);
}

Json _aging_buckets(const CaseList& cases, const Date& today) {
  std::string text;
  append_aging(text, figure_cases_of(cases), today);
  return Json::parse(text);
}

Json dashboard_payload(const CaseList& cases, const Json& meta, const Date& today) {
  Json payload = payload_of(dashboard_figures(figure_cases_of(cases), today));
  Json recent = Json::array();
  // The first RECENT_CASES_SHOWN records are copied as given, in input order.
  for (std::size_t i = 0; i < cases.size() && i < RECENT_CASES_SHOWN; ++i) recent.push_back(cases[i]);
  payload["recentCases"] = std::move(recent);
  payload["meta"] = meta;
  return payload;
}

Json dashboard_payload(const Json& cases, const Json& meta, const Date& today) {
  return dashboard_payload(case_array(cases), meta, today);
}

Json board_payload(const CaseList& cases, const Date& today) {
  return payload_of(board_figures(figure_cases_of(cases), today));
}

Json board_payload(const Json& cases, const Date& today) { return board_payload(case_array(cases), today); }

}  // namespace qelvan
