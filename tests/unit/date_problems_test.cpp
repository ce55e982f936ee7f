// Which date texts are real YYYY-MM-DD days, and which open cases are listed for them.
#include <gtest/gtest.h>

#include "app/rules/date_problems.hpp"

namespace qelvan {
namespace {

// Accepts only zero-padded ASCII YYYY-MM-DD texts naming real days. The leap-year rule admits
// 2000-02-29 but rejects 1900-02-29, and month and day ranges are enforced. Other separators,
// missing padding, a trailing space and full-width digits are all rejected.
TEST(DateProblems, RealIsoDatesOnly) {
  for (const char* good : {"2026-02-28", "2024-02-29", "2000-02-29", "2026-12-31", "0001-01-01"}) {
    EXPECT_TRUE(is_real_iso_date(good)) << good;
  }
  for (const char* bad : {"2026-02-30", "2025-02-29", "1900-02-29", "2026-13-01", "2026-00-10",
                          "2026-04-31", "2026/03/05", "2026-3-5", "20260305", "明天", "",
                          "2026-03-05 ", "2026-03-0a", "２０２６-03-05"}) {
    EXPECT_FALSE(is_real_iso_date(bad)) << bad;
  }
}

// Closed cases such as 已终止 are skipped, and empty or null dates are ignored. A real date such as
// the hearing date is not listed. Each bad field gives one item with id, caseNo, field and value,
// and a number is reported as its digits in text form.
TEST(DateProblems, OpenCasesWithUnreadableDeadlines) {
  Json cases = Json::array({
      {{"id", "c_1"}, {"caseNo", "A"}, {"status", "审理中"}, {"limitDate", "2026-02-30"},
       {"hearingDate", "2026-05-01"}, {"nextDate", ""}},
      {{"id", "c_2"}, {"caseNo", "B"}, {"status", "已终止"}, {"limitDate", "bad"}},
      {{"id", "c_3"}, {"caseNo", "C"}, {"status", "待立案"}, {"nextDate", 20260101},
       {"hearingDate", nullptr}},
  });
  Json items = date_problems(cases);
  EXPECT_EQ(items.dump(),
            R"([{"id":"c_1","caseNo":"A","field":"limitDate","value":"2026-02-30"},)"
            R"({"id":"c_3","caseNo":"C","field":"nextDate","value":"20260101"}])");
}

}  // namespace
}  // namespace qelvan
