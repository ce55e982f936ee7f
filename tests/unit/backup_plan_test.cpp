// The thinning plan of the automatic backups, on dates alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "app/store/backup_plan.hpp"

namespace qelvan {
namespace {

// Formats a day as year-month-day followed by the time suffix, so 2026-12-15 with the default
// gives "2026-12-15T02:00:00"; those 19 characters plus the terminator fit the 32-byte buffer.
std::string iso_day(std::chrono::sys_days day, const char* time = "T02:00:00") {
  std::chrono::year_month_day ymd{day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u%s", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), time);
  return text;
}

// Turns the dropped indexes from backups_to_drop into the set of creation times that remain, so
// the comparisons ignore order; two identical strings would collapse into one entry.
std::set<std::string> kept(const std::vector<std::string>& created, const std::string& today) {
  std::vector<std::size_t> drop = backups_to_drop(created, today);
  std::set<std::string> out;
  for (std::size_t i = 0; i < created.size(); ++i) {
    if (std::find(drop.begin(), drop.end(), i) == drop.end()) out.insert(created[i]);
  }
  return out;
}

TEST(BackupPlan, ADailyBackupForMoreThanAYearKeepsSevenDaysFourWeeksTwelveMonths) {
  using namespace std::chrono;
  sys_days today = sys_days(year{2026} / December / 15);
  std::vector<std::string> created;
  // One backup a day at 02:00 for ages 0 to 399, newest first, reaching back past December 2025.
  for (int age = 0; age < 400; ++age) created.push_back(iso_day(today - days(age)));
  std::set<std::string> expected;
  for (int age = 0; age < 7; ++age) expected.insert(iso_day(today - days(age)));
  // Weeks 1 to 3 are 7, 14 and 21 days back: December 8, December 1 and November 24; the current
  // week is already among the seven days.
  for (int week = 1; week < 4; ++week) expected.insert(iso_day(today - days(7 * week)));
  // The last day of each of the eleven months before December 2026.
  for (int back = 1; back < 12; ++back) {
    // back = 1 gives November 2026, whose last day is November 30; back = 11 gives January 2026,
    // ending January 31.
    year_month month = year_month(year{2026}, December) - months(back);
    expected.insert(iso_day(sys_days(month / last)));
  }
  std::set<std::string> got = kept(created, "2026-12-15");
  EXPECT_EQ(got, expected);
  // 7 days, 3 earlier weeks and 11 month ends, with no day counted twice, make 21.
  EXPECT_EQ(got.size(), 21u);
}

TEST(BackupPlan, EdgeCases) {
  // One scenario per row: a label printed on failure, the creation times given, and the exact set
  // expected to survive.
  struct Case {
    const char* what;
    std::vector<std::string> created;
    std::set<std::string> kept;
  };
  const Case cases[] = {
      {"nothing to thin", {}, {}},
      {"two the same day: the newer one stays",
       {"2026-12-15T02:00:00", "2026-12-15T14:00:00"},
       {"2026-12-15T14:00:00"}},
      {"a lone backup two years old is still the newest",
       {"2024-11-01T02:00:00"},
       {"2024-11-01T02:00:00"}},
      {"a time after today (clock changed) and an unreadable one are kept",
       {"2027-01-01T00:00:00", "garbage", "2026-12-14T02:00:00", "2026-12-14T01:00:00"},
       {"2027-01-01T00:00:00", "garbage", "2026-12-14T02:00:00"}},
      {"two in one week older than seven days: the newer one stays",
       {"2026-12-02T02:00:00", "2026-12-03T02:00:00", "2026-12-15T02:00:00"},
       {"2026-12-03T02:00:00", "2026-12-15T02:00:00"}},
      {"the newest of an older month stays beside the weeks",
       {"2026-11-30T02:00:00", "2026-11-29T02:00:00", "2026-12-15T02:00:00"},
       {"2026-11-30T02:00:00", "2026-12-15T02:00:00"}},
  };
  for (const Case& c : cases) {
    // Every case is judged against the same today, 2026-12-15; in the clock case only the 01:00
    // backup goes, because a later one exists that day.
    EXPECT_EQ(kept(c.created, "2026-12-15"), c.kept) << c.what;
  }
}

}  // namespace
}  // namespace qelvan
