// The limitation-period log: a confirmed interruption moves the case's deadline with its audit
// trace, an unconfirmed one does not, undoing the newest restores the deadline it replaced,
// links stay within the case, and other institutions' cases are refused.
#include <gtest/gtest.h>

#include "api_fixture.hpp"
#include "app/platform/clock.hpp"

namespace qelvan::api::testing {
namespace {

class LimitationEndpointsTest : public TwoInstitutionsTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    clock::set_fixed_local("2026-06-01 10:00:00");
    add_two_institutions();
    case_id_ = create_case(alice_, "ZC-2026-018",
                           {{"payDate", "2025-01-05"}, {"limitDate", "2028-01-05"}})["id"]
                   .get<std::string>();
  }

  std::string events_path() const { return "/api/cases/" + case_id_ + "/limitation-events"; }
  std::string limit_date() { return get("/api/cases/" + case_id_, alice_).json["case"]["limitDate"]; }

  std::string case_id_;
};

TEST_F(LimitationEndpointsTest, ConfirmedEventsMoveTheDeadlineAndUndoRestoresIt) {
  Answer preview = post(events_path() + "/preview", {{"date", "2026-03-10"}}, alice_);
  ASSERT_EQ(preview.status, 200) << preview.body;
  EXPECT_EQ(preview.json["proposal"],
            (Json{{"date", "2026-03-10"}, {"deadlineBefore", "2028-01-05"},
                  {"deadlineAfter", "2029-03-10"}}));
  EXPECT_EQ(limit_date(), "2028-01-05");

  Answer first = post(events_path(),
                      {{"date", "2026-03-10"}, {"kind", "催告"}, {"evidence", "律师函 EMS 回执"},
                       {"apply", true}},
                      alice_);
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.json["limitDate"], "2029-03-10");
  EXPECT_EQ(first.json["event"]["deadlineBefore"], "2028-01-05");
  EXPECT_EQ(first.json["event"]["createdBy"], "alice");
  EXPECT_EQ(limit_date(), "2029-03-10");
  Json audit = last_audit("limitation.add");
  EXPECT_EQ(audit["entity_id"], case_id_);
  EXPECT_EQ(audit["tenant_id"], tenant_a_);
  EXPECT_EQ(audit["detail"], "催告 2026-03-10：2028-01-05 → 2029-03-10");

  // Logged without confirming: recorded, the deadline stays.
  Answer second = post(events_path(),
                       {{"date", "2026-05-20"}, {"kind", "对方同意履行或部分履行"}}, alice_);
  ASSERT_EQ(second.status, 200) << second.body;
  EXPECT_FALSE(second.json["event"]["applied"].get<bool>());
  EXPECT_EQ(limit_date(), "2029-03-10");
  EXPECT_EQ(last_audit("limitation.add")["detail"],
            "对方同意履行或部分履行 2026-05-20：2029-03-10 → 2029-03-10（未更新案件时效，建议 "
            "2029-05-20）");

  // An earlier date than the newest event is refused and stores nothing.
  Answer earlier = post(events_path(), {{"date", "2026-04-01"}, {"kind", "催告"}}, alice_);
  EXPECT_EQ(earlier.status, 400);
  EXPECT_EQ(earlier.error(), "中断事由日期不能早于上一次中断事由（2026-05-20）");

  Answer listed = get(events_path(), alice_);
  ASSERT_EQ(listed.status, 200);
  ASSERT_EQ(listed.json["events"].size(), 2u);
  EXPECT_EQ(listed.json["events"][0]["date"], "2026-03-10");
  EXPECT_EQ(listed.json["payDate"], "2025-01-05");

  // Undo the unconfirmed one: the deadline stays; undo the confirmed one: it comes back.
  ASSERT_EQ(del(events_path() + "/newest", alice_).status, 200);
  EXPECT_EQ(limit_date(), "2029-03-10");
  Answer undone = del(events_path() + "/newest", alice_);
  ASSERT_EQ(undone.status, 200);
  EXPECT_EQ(undone.json["limitDate"], "2028-01-05");
  EXPECT_EQ(limit_date(), "2028-01-05");
  EXPECT_EQ(last_audit("limitation.delete")["detail"], "催告 2026-03-10：2029-03-10 → 2028-01-05");
  Answer nothing_left = del(events_path() + "/newest", alice_);
  EXPECT_EQ(nothing_left.status, 400);
  EXPECT_EQ(nothing_left.error(), "暂无时效事由可撤销");
}

TEST_F(LimitationEndpointsTest, BadInputIsRefusedWithItsMessage) {
  struct Row {
    Json body;
    std::string message;
  };
  const Row rows[] = {
      {{{"date", "2025-01-04"}, {"kind", "催告"}},
       "中断事由日期不能早于赔付日期（2025-01-05）：代位求偿权自赔付之日取得"},
      {{{"date", "2026-06-02"}, {"kind", "催告"}}, "中断事由日期不能晚于今天"},
      {{{"kind", "催告"}}, "请填写中断事由发生日期"},
      {{{"date", "2026-03-10"}}, "请选择中断事由类型"},
      {{{"date", "2026-03-10"}, {"kind", "电话"}}, "不支持的中断事由类型：电话"},
      {{{"date", "2026-03-10"}, {"kind", "催告"}, {"linkType", "payment"}, {"linkId", "p_nope"}},
       "关联记录不存在或不属于本案件"},
      {{{"date", "2026-03-10"}, {"kind", "催告"}, {"linkType", "cases"}, {"linkId", "x"}},
       "不支持的关联记录类型：cases"},
      {{{"date", true}, {"kind", "催告"}}, "字段「date」必须是文本"},
  };
  for (const auto& row : rows) {
    Answer answer = post(events_path(), row.body, alice_);
    EXPECT_EQ(answer.status, 400) << row.body.dump();
    EXPECT_EQ(answer.error(), row.message) << row.body.dump();
  }
  EXPECT_TRUE(get(events_path(), alice_).json["events"].empty());
  EXPECT_EQ(limit_date(), "2028-01-05");
  EXPECT_TRUE(last_audit("limitation.add").is_null());
}

TEST_F(LimitationEndpointsTest, LinksOnlyToEntriesOfTheSameCase) {
  std::string other = create_case(alice_, "ZC-2026-019")["id"];
  std::string foreign_pay =
      post("/api/cases/" + other + "/payments", {{"amount", 100}, {"date", "2026-05-01"}}, alice_)
          .json["payment"]["id"];
  std::string own_pay = post("/api/cases/" + case_id_ + "/payments",
                             {{"amount", 100}, {"date", "2026-05-01"}}, alice_)
                            .json["payment"]["id"];
  Json body = {{"date", "2026-05-01"}, {"kind", "对方同意履行或部分履行"},
               {"linkType", "payment"}, {"linkId", foreign_pay}};
  EXPECT_EQ(post(events_path(), body, alice_).error(), "关联记录不存在或不属于本案件");
  body["linkId"] = own_pay;
  Answer linked = post(events_path(), body, alice_);
  ASSERT_EQ(linked.status, 200) << linked.body;
  EXPECT_EQ(linked.json["event"]["linkId"], own_pay);
}

TEST_F(LimitationEndpointsTest, OtherInstitutionsCasesAreRefused) {
  Json body = {{"date", "2026-03-10"}, {"kind", "催告"}, {"apply", true}};
  ASSERT_EQ(post(events_path(), body, alice_).status, 200);
  // Another institution's case is answered exactly as an unknown id and as reading the case,
  // so its ids cannot be probed.
  const std::string unknown = "/api/cases/c_000000000000/limitation-events";
  struct Probe {
    std::string method;
    std::string suffix;
  };
  const std::vector<Probe> probes = {
      {"GET", ""}, {"POST", "/preview"}, {"POST", ""}, {"DELETE", "/newest"}};
  auto send_probe = [&](const Probe& p, const std::string& base) {
    if (p.method == "GET") return get(base + p.suffix, bob_);
    if (p.method == "DELETE") return del(base + p.suffix, bob_);
    return post(base + p.suffix, body, bob_);
  };
  Answer read = get("/api/cases/" + case_id_, bob_);
  for (const Probe& p : probes) {
    Answer foreign = send_probe(p, events_path());
    Answer missing = send_probe(p, unknown);
    EXPECT_EQ(foreign.status, 404) << p.method << p.suffix;
    EXPECT_EQ(foreign.body, missing.body) << p.method << p.suffix;
    EXPECT_EQ(foreign.status, missing.status) << p.method << p.suffix;
    EXPECT_EQ(foreign.body, read.body) << p.method << p.suffix;
  }
  EXPECT_EQ(get(events_path(), alice_).json["events"].size(), 1u);
  EXPECT_EQ(limit_date(), "2029-03-10");
  EXPECT_EQ(get(events_path(), "").status, 401);
}

TEST_F(LimitationEndpointsTest, EventsGoWithTheirCase) {
  ASSERT_EQ(post(events_path(), {{"date", "2026-03-10"}, {"kind", "催告"}}, alice_).status, 200);
  ASSERT_EQ(del("/api/cases/" + case_id_, alice_).status, 200);
  EXPECT_EQ(store()._one("SELECT COUNT(*) AS n FROM limitation_events")["n"], 0);
}

TEST_F(LimitationEndpointsTest, SuggestionFromThePaymentDate) {
  Answer answer = get("/api/limitation-suggestion?payDate=2024-02-29", alice_);
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(answer.json["suggestion"]["deadline"], "2027-02-28");
  EXPECT_TRUE(get("/api/limitation-suggestion?payDate=", alice_).json["suggestion"].is_null());
}

}  // namespace
}  // namespace qelvan::api::testing
