// Case and entry endpoints: payloads, status mapping of store errors, tenant choice on
// creation and the audit rows with their exact details.
#include <gtest/gtest.h>

#include "api_fixture.hpp"

namespace qelvan::api::testing {
namespace {

// Fixture with two institutions. add_two_institutions sets up the tokens alice_ and bob_ and the
// ids tenant_a_ and tenant_b_, which the tests use to check that one institution cannot reach the
// other's cases.
class CaseEndpointsTest : public TwoInstitutionsTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    add_two_institutions();
  }

};

TEST_F(CaseEndpointsTest, CreateReadListUpdateDelete) {
  // The case number is trimmed on creation, and the new case takes the creator's tenant and user
  // name.
  Json created = create_case(alice_, "  ZC-2026-018 ", {{"lawyer", "王律师"}});
  ASSERT_TRUE(created.is_object());
  EXPECT_EQ(created["caseNo"], "ZC-2026-018");
  EXPECT_EQ(created["tenantId"], tenant_a_);
  EXPECT_EQ(created["createdBy"], "alice");
  std::string id = created["id"];
  Json create_row = last_audit("case.create");
  EXPECT_EQ(create_row["entity"], "case");
  EXPECT_EQ(create_row["entity_id"], id);
  EXPECT_EQ(create_row["detail"], "ZC-2026-018");
  EXPECT_EQ(create_row["tenant_id"], tenant_a_);

  Answer one = get("/api/cases/" + id, alice_);
  ASSERT_EQ(one.status, 200);
  EXPECT_EQ(keys_of(one.json), (std::vector<std::string>{"ok", "case"}));
  EXPECT_EQ(one.json["case"]["id"], id);

  create_case(alice_, "ZC-2026-019", {{"status", "已立案"}, {"type", "车险"}});
  // The q search matches the case number regardless of letter case: lower-case zc-2026-018 finds
  // ZC-2026-018 but not ZC-2026-019.
  Answer list = get("/api/cases?q=zc-2026-018", alice_);
  ASSERT_EQ(list.status, 200);
  EXPECT_EQ(keys_of(list.json), (std::vector<std::string>{"ok", "cases", "meta"}));
  ASSERT_EQ(list.json["cases"].size(), 1u);
  EXPECT_EQ(list.json["cases"][0]["id"], id);
  EXPECT_EQ(list.json["meta"]["version"], "1.0.0");
  // Status and type filters arrive percent-encoded in the query string. Sorting by amount only
  // reorders, so both cases still come back.
  EXPECT_EQ(get("/api/cases?status=%E5%B7%B2%E7%AB%8B%E6%A1%88", alice_).json["cases"].size(), 1u);
  EXPECT_EQ(get("/api/cases?type=%E8%BD%A6%E9%99%A9", alice_).json["cases"].size(), 1u);
  EXPECT_EQ(get("/api/cases?sort=amount", alice_).json["cases"].size(), 2u);

  Answer updated = put(
      "/api/cases/" + id,
      {{"status", "审理中"}, {"memo", "备注"}, {"caseNo", "ZC-2026-018"}, {"paidSum", 5}}, alice_);
  ASSERT_EQ(updated.status, 200) << updated.body;
  EXPECT_EQ(updated.json["case"]["status"], "审理中");
  Json update_row = last_audit("case.update");
  // The detail names the sent fields, comma-joined in key order. caseNo appears even though it was
  // sent with its existing value.
  EXPECT_EQ(update_row["detail"], "caseNo,memo,paidSum,status");
  EXPECT_EQ(update_row["tenant_id"], tenant_a_);

  Answer deleted = del("/api/cases/" + id, alice_);
  // A deletion answers with ok alone and no record.
  EXPECT_EQ(deleted.json, Json({{"ok", true}}));
  EXPECT_EQ(last_audit("case.delete")["entity_id"], id);
  Answer gone = get("/api/cases/" + id, alice_);
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.error(), "案件不存在");
}

// An empty object is still an accepted update: the record keeps its updatedAt and the audit row is
// written with an empty detail.
TEST_F(CaseEndpointsTest, EmptyUpdateStillAnswersAndAudits) {
  Json created = create_case(alice_, "E-1");
  Answer answer = put("/api/cases/" + created["id"].get<std::string>(), Json::object(), alice_);
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(answer.json["case"]["updatedAt"], created["updatedAt"]);
  EXPECT_EQ(last_audit("case.update")["detail"], "");
}

TEST_F(CaseEndpointsTest, StoreErrorsMapToStatuses) {
  std::string foreign = create_case(bob_, "B-1")["id"];
  // Each row pairs a request with the status and error message the endpoint answers for it.
  struct Case {
    std::string label;
    std::string method;
    std::string path;
    Json body;
    int status;
    std::string error;
  };
  // The rows pin down which check runs first. On bob's case the foreign-institution refusal wins
  // over a missing amount or blank content. Deleting an entry of a missing or foreign case answers
  // 403, while reading or deleting a foreign case itself answers 404.
  const std::vector<Case> cases = {
      {"create without number",
       "POST",
       "/api/cases",
       {{"insured", "x"}, {"recoverTarget", 0}},
       400,
       "请填写案件编号"},
      {"create with bad status",
       "POST",
       "/api/cases",
       {{"caseNo", "N"}, {"insured", "x"}, {"recoverTarget", 5}, {"status", "乱写"}},
       400,
       "非法状态「乱写」"},
      {"update missing",
       "PUT",
       "/api/cases/c_000000000000",
       {{"memo", "x"}},
       400,
       "案件不存在，可能已被删除"},
      {"update foreign",
       "PUT",
       "/api/cases/" + foreign,
       {{"memo", "x"}},
       400,
       "无权操作其他机构的案件"},
      {"delete foreign", "DELETE", "/api/cases/" + foreign, nullptr, 404, "案件不存在"},
      {"get foreign", "GET", "/api/cases/" + foreign, nullptr, 404, "案件不存在"},
      {"payment on missing case",
       "POST",
       "/api/cases/c_000000000000/payments",
       {{"amount", 5}},
       400,
       "案件不存在"},
      {"payment without amount", "POST", "/api/cases/" + foreign + "/payments", Json::object(), 400,
       "无权操作其他机构的案件"},
      {"delete payment of missing case", "DELETE", "/api/cases/c_000000000000/payments/p_1",
       nullptr, 403, "案件不存在"},
      {"delete follow-up of missing case", "DELETE", "/api/cases/c_000000000000/follow-ups/f_1",
       nullptr, 403, "案件不存在"},
      {"delete expense of missing case", "DELETE", "/api/cases/c_000000000000/expenses/e_1",
       nullptr, 403, "案件不存在"},
      {"delete expense of foreign case", "DELETE", "/api/cases/" + foreign + "/expenses/e_1",
       nullptr, 403, "无权操作其他机构的案件"},
      {"empty follow-up",
       "POST",
       "/api/cases/" + foreign + "/follow-ups",
       {{"content", "  "}},
       400,
       "无权操作其他机构的案件"},
  };
  for (const Case& c : cases) {
    // A null body is sent as an empty request body, as the GET and DELETE rows need.
    Answer answer = send(c.method, c.path, c.body.is_null() ? "" : c.body.dump(),
                         "application/json", {{"Authorization", "Bearer " + alice_}});
    EXPECT_EQ(answer.status, c.status) << c.label << ": " << answer.body;
    EXPECT_EQ(answer.error(), c.error) << c.label;
  }
  // Once the case belongs to the caller, the entry validations show through: a missing or negative
  // amount is refused, and so is content made only of an ideographic space and an ASCII space.
  std::string own = create_case(alice_, "A-1")["id"];
  Answer no_amount = post("/api/cases/" + own + "/payments", Json::object(), alice_);
  EXPECT_EQ(no_amount.status, 400);
  EXPECT_EQ(no_amount.error(), "请填写大于 0 的回款金额");
  Answer negative = post("/api/cases/" + own + "/expenses", {{"amount", -3}}, alice_);
  EXPECT_EQ(negative.error(), "请填写大于 0 的费用金额");
  Answer blank = post("/api/cases/" + own + "/follow-ups", {{"content", "　 "}}, alice_);
  EXPECT_EQ(blank.error(), "请填写跟进内容");
}

// Deleting an id that matches no case still answers 200 and writes a case.delete row carrying that
// id.
TEST_F(CaseEndpointsTest, DeletingAMissingCaseSucceedsAndIsAudited) {
  Answer answer = del("/api/cases/c_123456789abc", alice_);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(last_audit("case.delete")["entity_id"], "c_123456789abc");
}

// A super_admin without a tenant of its own must name one in tenantId. If it is omitted or blank,
// the request is refused with 400; a padded id is trimmed before use.
TEST_F(CaseEndpointsTest, TenantOfANewCase) {
  make_user("root", "super_admin", std::nullopt);
  std::string root = sign_in("root");

  Answer missing =
      post("/api/cases", {{"caseNo", "R-1"}, {"insured", "x"}, {"recoverTarget", 9}}, root);
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.error(), "平台管理员请先选择所属机构（tenantId）");
  EXPECT_EQ(
      post("/api/cases",
           {{"caseNo", "R-1"}, {"insured", "x"}, {"recoverTarget", 9}, {"tenantId", "  "}}, root)
          .status,
      400);

  Json by_root = create_case(root, "R-1", {{"tenantId", "  " + tenant_b_ + " "}});
  EXPECT_EQ(by_root["tenantId"], tenant_b_);
  // The creation row records the chosen institution as its tenant.
  EXPECT_EQ(last_audit("case.create")["tenant_id"], tenant_b_);

  // A handler's tenantId is ignored: the case goes to the handler's own institution.
  Json by_alice = create_case(alice_, "R-2", {{"tenantId", tenant_b_}});
  EXPECT_EQ(by_alice["tenantId"], tenant_a_);

  // The platform administrator's other changes are audited without a tenant.
  std::string id = by_root["id"];
  ASSERT_EQ(put("/api/cases/" + id, {{"memo", "m"}}, root).status, 200);
  EXPECT_EQ(last_audit("case.update")["tenant_id"], "");
  ASSERT_EQ(post("/api/cases/" + id + "/payments", {{"amount", 10}}, root).status, 200);
  EXPECT_EQ(last_audit("payment.add")["tenant_id"], "");
  ASSERT_EQ(del("/api/cases/" + id, root).status, 200);
  EXPECT_EQ(last_audit("case.delete")["tenant_id"], "");
}

TEST_F(CaseEndpointsTest, EntriesWithTheirAuditDetails) {
  std::string id = create_case(alice_, "P-1", {{"recoverTarget", 1680000}})["id"];
  std::string base = "/api/cases/" + id;

  Answer payment =
      post(base + "/payments", {{"amount", 400000}, {"method", "执行到位"}, {"date", "2026-01-05"}},
           alice_);
  ASSERT_EQ(payment.status, 200) << payment.body;
  EXPECT_EQ(keys_of(payment.json), (std::vector<std::string>{"ok", "payment", "paidSum", "rate"}));
  EXPECT_EQ(payment.json["paidSum"], 400000.0);
  // The rate is the paid sum as a percentage of recoverTarget: 400000 / 1680000 = 0.238095, which
  // is about 23.81.
  EXPECT_NEAR(payment.json["rate"].get<double>(), 23.81, 0.01);
  // The payment detail is the amount with one decimal place, a space, then the stored method.
  EXPECT_EQ(last_audit("payment.add")["detail"], "400000.0 执行到位");
  Answer second =
      post(base + "/payments", {{"amount", "250000.5"}, {"method", "不在列表"}}, alice_);
  EXPECT_EQ(second.json["payment"]["method"], "其他");
  EXPECT_EQ(last_audit("payment.add")["detail"], "250000.5 其他");
  EXPECT_EQ(second.json["paidSum"], 650000.5);

  Answer expense = post(base + "/expenses", {{"amount", 2380}, {"type", "诉讼费"}}, alice_);
  ASSERT_EQ(expense.status, 200);
  EXPECT_EQ(keys_of(expense.json), (std::vector<std::string>{"ok", "expense"}));
  // The expense detail puts the type before the amount, the reverse order of the payment detail.
  EXPECT_EQ(last_audit("expense.add")["detail"], "诉讼费 2380.0");

  std::string content;
  // The content is 100 characters alternating x with a three-byte CJK character. It is padded with
  // spaces, which the endpoint trims before storing it.
  for (int i = 0; i < 100; ++i) content += i % 2 ? "跟" : "x";
  Answer follow = post(base + "/follow-ups", {{"content", "  " + content + "  "}}, alice_);
  ASSERT_EQ(follow.status, 200);
  EXPECT_EQ(keys_of(follow.json), (std::vector<std::string>{"ok", "followUp"}));
  EXPECT_EQ(follow.json["followUp"]["content"], content);
  EXPECT_EQ(follow.json["followUp"]["operator"], "alice");
  std::string first80;
  for (int i = 0; i < 80; ++i) first80 += i % 2 ? "跟" : "x";
  // The audit detail keeps the first 80 characters rather than 80 bytes. first80 is 160 bytes long
  // and ends on a whole character.
  EXPECT_EQ(last_audit("follow_up.add")["detail"], first80);

  // Deletions: a payment deletion is audited even when the id matches nothing; follow-ups and
  // expenses are removed without an audit row.
  std::size_t rows_before = store().audit_logs(std::nullopt, -1).size();
  EXPECT_EQ(
      del(base + "/follow-ups/" + follow.json["followUp"]["id"].get<std::string>(), alice_).status,
      200);
  EXPECT_EQ(
      del(base + "/expenses/" + expense.json["expense"]["id"].get<std::string>(), alice_).status,
      200);
  // The audit row count is unchanged after both deletions, so neither of them wrote a row.
  EXPECT_EQ(store().audit_logs(std::nullopt, -1).size(), rows_before);
  EXPECT_EQ(del(base + "/payments/p_nothing", alice_).status, 200);
  EXPECT_EQ(last_audit("payment.delete")["detail"], "p_nothing");
  std::string pay_id = payment.json["payment"]["id"];
  EXPECT_EQ(del(base + "/payments/" + pay_id, alice_).status, 200);
  // Of the two payments only the second remains, and the follow-up and expense lists are empty.
  Json record = get(base, alice_).json["case"];
  EXPECT_EQ(record["payments"].size(), 1u);
  EXPECT_EQ(record["followUps"].size(), 0u);
  EXPECT_EQ(record["expenses"].size(), 0u);
}

// The payment list spans every case of the caller's institution, ordered by date with the newest
// first. Bob's payment in the other institution is left out.
TEST_F(CaseEndpointsTest, PaymentListOfTheScopeNewestFirst) {
  std::string a = create_case(alice_, "L-1")["id"];
  std::string b = create_case(bob_, "L-2")["id"];
  post("/api/cases/" + a + "/payments", {{"amount", 1}, {"date", "2026-01-01"}}, alice_);
  post("/api/cases/" + a + "/payments", {{"amount", 2}, {"date", "2026-02-01"}}, alice_);
  post("/api/cases/" + b + "/payments", {{"amount", 3}, {"date", "2026-03-01"}}, bob_);
  Answer answer = get("/api/payments", alice_);
  ASSERT_EQ(answer.status, 200);
  ASSERT_EQ(answer.json["payments"].size(), 2u);
  EXPECT_EQ(answer.json["payments"][0]["date"], "2026-02-01");
  EXPECT_EQ(answer.json["payments"][0]["caseNo"], "L-1");
  EXPECT_EQ(answer.json["payments"][1]["date"], "2026-01-01");
}

}  // namespace
}  // namespace qelvan::api::testing
