// The limitation-period rule: period ends, the checks on an interruption's date, and the
// suggestion from the payment date.
#include <gtest/gtest.h>

#include "app/errors.hpp"
#include "app/rules/limitation_rule.hpp"

namespace qelvan::limitation {
namespace {

Date d(int y, unsigned m, unsigned day) {
  return Date{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{day}};
}

TEST(LimitationRule, PeriodEnds) {
  struct Row {
    Date start;
    Date end;
  };
  const Row rows[] = {
      {d(2024, 3, 15), d(2027, 3, 15)},   // ordinary date
      {d(2023, 1, 31), d(2026, 1, 31)},   // month end stays the month end
      {d(2023, 12, 31), d(2026, 12, 31)}, // year end
      {d(2024, 2, 29), d(2027, 2, 28)},   // leap day into a common year
      {d(2025, 2, 28), d(2028, 2, 28)},   // 28 February stays 28 February in a leap year
      {d(2020, 2, 29), d(2023, 2, 28)},
      {d(2023, 4, 30), d(2026, 4, 30)},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(period_end(row.start), row.end) << format_date(row.start);
  }
}

TEST(LimitationRule, ProposalsAndRefusals) {
  const Date today = d(2026, 6, 1);
  struct Row {
    std::string event;
    std::string pay;
    std::string newest;
    std::string deadline;  // empty: refused with `message`
    std::string message;
    std::string normalised = "";
  };
  const Row rows[] = {
      {"2026-03-10", "2025-01-05", "", "2029-03-10", "", "2026-03-10"},
      {"20260310", "", "", "2029-03-10", "", "2026-03-10"},  // basic form read, normalised
      {"2024-02-29", "2024-01-01", "", "2027-02-28", "", "2024-02-29"},
      {"2026-06-01", "2026-06-01", "2026-06-01", "2029-06-01", "", "2026-06-01"},  // same day as both is fine
      {"2026-03-10T09:30:00", "", "", "2029-03-10", "", "2026-03-10"},
      {"", "", "", "", "请填写中断事由发生日期"},
      {"2026-02-30", "", "", "", "中断事由日期无法识别：2026-02-30"},
      {"2026-06-02", "", "", "", "中断事由日期不能晚于今天"},
      {"2025-01-04", "2025-01-05", "", "",
       "中断事由日期不能早于赔付日期（2025-01-05）：代位求偿权自赔付之日取得"},
      {"2026-01-01", "2025-01-05", "2026-02-01", "",
       "中断事由日期不能早于上一次中断事由（2026-02-01）"},
  };
  for (const auto& row : rows) {
    if (row.deadline.empty()) {
      try {
        propose(row.event, row.pay, today, row.newest);
        ADD_FAILURE() << "accepted " << row.event;
      } catch (const ValidationError& e) {
        EXPECT_EQ(std::string(e.what()), row.message) << row.event;
      }
    } else {
      Proposal p = propose(row.event, row.pay, today, row.newest);
      EXPECT_EQ(p.deadline, row.deadline) << row.event;
      EXPECT_EQ(p.event_date, row.normalised) << row.event;
    }
  }
}

TEST(LimitationRule, SuggestionFromPaymentDate) {
  auto s = suggest_from_payment("2024-02-29");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->deadline, "2027-02-28");
  EXPECT_EQ(s->reason, "赔付日期 2024-02-29 起算三年诉讼时效（民法典第一百八十八条）");
  EXPECT_FALSE(suggest_from_payment(""));
  EXPECT_FALSE(suggest_from_payment("赔付后"));
}

}  // namespace
}  // namespace qelvan::limitation
