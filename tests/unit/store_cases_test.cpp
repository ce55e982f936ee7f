// Creating, updating, deleting and fetching cases: check order, messages, stored values.
#include "store_test_support.hpp"

namespace qelvan {
namespace {

using testing::T1;
using testing::T2;

class StoreCasesTest : public testing::StoreTest {
 protected:
  // Counts rows directly, so the tests can show that refused calls wrote nothing.
  int case_count() { return store->_one("SELECT COUNT(*) AS n FROM cases")["n"]; }
};

TEST_F(StoreCasesTest, CreateChecksInOrderAndWritesNothingOnRefusal) {
  // This existing number is the target for the duplicate rows in the table.
  store->create_case(case_body("TAKEN"), T1);
  // Each row names the first check it fails, which fixes the order. The recoverTarget format is
  // checked before the blank caseNo. insured is required, and a full-width space counts as blank.
  // A positive recoverTarget comes before status, then the duplicate number compared after
  // trimming. paidAmount format and range come after the duplicate. Non-string values in text
  // fields, caseNo included, fail last.
  struct Case {
    Json body;
    std::string message;
  } cases[] = {
      {Json::object(), "请填写案件编号"},
      {{{"caseNo", ""}, {"recoverTarget", 0}}, "请填写案件编号"},
      {{{"caseNo", " "}, {"insured", "x"}, {"recoverTarget", "abc"}}, "追偿金额必须是有效的数字"},
      {{{"caseNo", "A"}}, "请填写被保险人"},
      {{{"caseNo", "A"}, {"insured", "\u3000 "}}, "请填写被保险人"},
      {{{"caseNo", "A"}, {"insured", "x"}}, "请填写大于 0 的追偿金额"},
      {{{"caseNo", "A"}, {"insured", "x"}, {"recoverTarget", -5}}, "请填写大于 0 的追偿金额"},
      {case_body("A", {{"status", "bogus"}}), "非法状态「bogus」"},
      {case_body(" TAKEN "), "案件编号「TAKEN」已存在，请换一个"},
      {case_body("TAKEN", {{"paidAmount", "abc"}}), "案件编号「TAKEN」已存在，请换一个"},
      {case_body("A", {{"paidAmount", "abc"}}), "已赔付金额必须是有效的数字"},
      {case_body("A", {{"paidAmount", -1.7e308}}), "已赔付金额超出允许范围"},
      {{{"caseNo", "A"}, {"insured", "x"}, {"recoverTarget", 1.7e308}}, "追偿金额超出允许范围"},
      {case_body("A", {{"claimNo", {1, 2}}}), "字段「claimNo」必须是文本"},
      {case_body("A", {{"memo", {{"k", "v"}}}}), "字段「memo」必须是文本"},
      {case_body("A", {{"court", true}}), "字段「court」必须是文本"},
      {case_body("A", {{"caseNo", {{"k", "v"}}}}), "字段「caseNo」必须是文本"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validation_message([&] { store->create_case(c.body, T1); }), c.message)
        << c.body.dump();
  }
  // Only the TAKEN row exists, so none of the refusals wrote anything.
  EXPECT_EQ(case_count(), 1);
}

TEST_F(StoreCasesTest, AmountsMustBeFiniteNumbers) {
  // Rejected inputs: infinities, NaN, overflow such as 1e999, trailing text, hex, a doubled sign,
  // and arrays, objects or booleans.
  for (const Json& bad : {Json("inf"), Json("-Infinity"), Json("NaN"), Json("1e999"),
                          Json("12abc"), Json("0x10"), Json::array({1}), Json::object({{"v", 1}}), Json(true),
                          Json("+-1")}) {
    EXPECT_EQ(validation_message([&] {
                store->create_case(case_body("A", {{"recoverTarget", bad}}), T1);
              }),
              "追偿金额必须是有效的数字")
        << bad.dump();
  }
  // Accepted inputs: surrounding spaces, a leading plus, an exponent and a leading dot. Prefixing
  // "N" keeps each case number distinct.
  for (const auto& [text, value] : std::vector<std::pair<std::string, double>>{
           {"1000", 1000}, {" 12.5 ", 12.5}, {"+3", 3}, {"1e3", 1000}, {".5", 0.5}}) {
    Json created = store->create_case(case_body("N" + text, {{"recoverTarget", text}}), T1);
    EXPECT_EQ(created["recoverTarget"], value) << text;
    // A numeric string is stored as a floating value, so 1000 reads back as 1000.0.
    EXPECT_TRUE(created["recoverTarget"].is_number_float());
  }
  // Five rows means every accepted amount was written and every rejected one was not.
  EXPECT_EQ(case_count(), 5);
}

TEST_F(StoreCasesTest, CreateStoresNormalisedValuesAndReturnsAHydratedRecord) {
  fix_clock("2025-06-01 08:30:00");
  // The body also carries fields the caller may not set: id, tenantId and payments. The result
  // shows they are replaced or ignored.
  Json created = store->create_case(
      {{"caseNo", "  ZC-2026-005 "}, {"insured", " 某物流公司 "}, {"recoverTarget", "1000"},
       {"type", "航天险"}, {"memo", nullptr}, {"defendantPhone", 13800138000},
       {"id", "c_forged"}, {"tenantId", "t_forged"}, {"payments", {{{"amount", 5}}}}},
      T1, "amy");
  EXPECT_NE(created["id"], "c_forged");
  EXPECT_EQ(created["tenantId"], T1);
  EXPECT_EQ(created["caseNo"], "ZC-2026-005");
  EXPECT_EQ(created["insured"], "某物流公司");
  // A type outside the known list becomes the default type.
  EXPECT_EQ(created["type"], "其他");
  EXPECT_EQ(created["status"], "待立案");
  EXPECT_EQ(created["claimNo"], "");
  // An explicit null memo stays null on create.
  EXPECT_TRUE(created["memo"].is_null());
  // A numeric value in a text field is stored as its text.
  EXPECT_EQ(created["defendantPhone"], "13800138000");
  EXPECT_EQ(created["paidAmount"].dump(), "0.0");
  EXPECT_EQ(created["recoverTarget"].dump(), "1000.0");
  EXPECT_EQ(created["createdAt"], "2025-06-01T08:30:00");
  EXPECT_EQ(created["updatedAt"], "2025-06-01T08:30:00");
  // createdBy comes from the third argument to create_case.
  EXPECT_EQ(created["createdBy"], "amy");
  std::string tail;
  size_t position = 0;
  // The first 29 keys are the stored columns. The keys after them are the attached lists and the
  // sums, checked here in order.
  for (auto it = created.begin(); it != created.end(); ++it, ++position) {
    if (position >= 29) tail += it.key() + "=" + it.value().dump() + ";";
  }
  // paidSum and expenseSum come back as integers and rate as a float. With no payments all three
  // are zero.
  EXPECT_EQ(tail,
            "payments=[];followUps=[];expenses=[];attachments=[];paidSum=0;rate=0.0;expenseSum=0;");

  // Case numbers only clash within one tenant.
  EXPECT_NO_THROW(store->create_case(case_body("ZC-2026-005"), T2)) << "numbers are per tenant";
}

TEST_F(StoreCasesTest, CreateKeepsListedTypeAndStatus) {
  Json created = store->create_case(case_body("A", {{"type", "车险"}, {"status", "执行中"}}), T1);
  EXPECT_EQ(created["type"], "车险");
  EXPECT_EQ(created["status"], "执行中");
}

class StoreCaseUpdateTest : public StoreCasesTest {
 protected:
  void SetUp() override {
    StoreCasesTest::SetUp();
    // Both cases are created on day one, then the clock moves to day two. Any write would
    // therefore show in updatedAt.
    fix_clock("2025-06-01 08:00:00");
    case_a = store->create_case(case_body("A", {{"memo", "keep"}}), T1);
    store->create_case(case_body("B"), T1);
    fix_clock("2025-06-02 09:00:00");
  }
  std::string id() const { return case_a["id"]; }
  // Snapshot of case A as created, compared against later reads to show nothing changed.
  Json case_a;
};

TEST_F(StoreCaseUpdateTest, RefusalsInCheckOrderLeaveTheCaseUnchanged) {
  struct Case {
    std::string case_id;
    Scope scope;
    Json body;
    // Checks run in this order: existence, then tenant scope, then number, duplicate, status and
    // amounts. Unlike create, a zero or null recoverTarget gets a different message, an empty or
    // null status is invalid, and an overflowing paidAmount counts as an invalid number.
    std::string message;
  } cases[] = {
      {"c_missing", T1, {{"memo", "x"}}, "案件不存在，可能已被删除"},
      {id(), T2, {{"caseNo", ""}}, "无权操作其他机构的案件"},
      {id(), T1, {{"caseNo", " "}}, "请填写案件编号"},
      {id(), T1, {{"caseNo", nullptr}}, "请填写案件编号"},
      {id(), T1, {{"caseNo", " B "}}, "案件编号「B」已存在，请换一个"},
      {id(), T1, {{"caseNo", "B"}, {"status", "bad"}}, "案件编号「B」已存在，请换一个"},
      {id(), T1, {{"status", ""}}, "非法状态「」"},
      {id(), T1, {{"status", nullptr}}, "非法状态「」"},
      {id(), T1, {{"status", "bad"}, {"recoverTarget", 0}}, "非法状态「bad」"},
      {id(), T1, {{"recoverTarget", 0}}, "追偿金额必须大于 0"},
      {id(), T1, {{"recoverTarget", nullptr}}, "追偿金额必须大于 0"},
      {id(), T1, {{"recoverTarget", "lots"}}, "追偿金额必须是有效的数字"},
      {id(), T1, {{"memo", "x"}, {"paidAmount", "1e400"}}, "已赔付金额必须是有效的数字"},
      {id(), T1, {{"memo", "x"}, {"lawyer", Json::array({"a"})}}, "字段「lawyer」必须是文本"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validation_message([&] { store->update_case(c.case_id, c.body, c.scope); }),
              c.message)
        << c.body.dump();
  }
  // Case A still matches its snapshot, updatedAt included, so no refusal wrote anything.
  EXPECT_EQ(store->get_case(id()).dump(), case_a.dump());
}

TEST_F(StoreCaseUpdateTest, UpdateWritesGivenFieldsAndMovesUpdatedAt) {
  // The update accepts an empty insured, which create refuses. A null memo becomes "", an empty
  // paidAmount becomes 0.0, and a numeric claimNo becomes text. The supplied paidSum is ignored
  // because the sum is computed.
  Json updated = store->update_case(
      id(), {{"caseNo", "A"}, {"type", "航天险"}, {"insured", ""}, {"memo", nullptr},
             {"recoverTarget", "2000"}, {"paidAmount", ""}, {"claimNo", 778}, {"paidSum", 9}},
      T1);
  // Setting a case's own number does not count as a duplicate.
  EXPECT_EQ(updated["caseNo"], "A") << "its own number is allowed";
  EXPECT_EQ(updated["type"], "航天险");
  EXPECT_EQ(updated["insured"], "");
  EXPECT_EQ(updated["memo"], "");
  EXPECT_EQ(updated["claimNo"], "778");
  EXPECT_EQ(updated["recoverTarget"].dump(), "2000.0");
  EXPECT_EQ(updated["paidAmount"].dump(), "0.0");
  EXPECT_EQ(updated["paidSum"], 0);
  EXPECT_EQ(updated["updatedAt"], "2025-06-02T09:00:00");
  EXPECT_EQ(updated["createdAt"], "2025-06-01T08:00:00");
}

TEST_F(StoreCaseUpdateTest, CaseNumberIsStoredTrimmedSoItStaysUnique) {
  // The trimmed number is what gets stored, so a later create of "C" clashes with it.
  EXPECT_EQ(store->update_case(id(), {{"caseNo", " C "}}, T1)["caseNo"], "C");
  EXPECT_EQ(validation_message([&] { store->create_case(case_body("C"), T1); }),
            "案件编号「C」已存在，请换一个");
}

TEST_F(StoreCaseUpdateTest, UpdateWithoutCaseFieldsChangesNothing) {
  // A body with no writable case fields leaves the record unchanged, updatedAt included.
  for (const Json& body : {Json::object(), Json{{"paidSum", 5}, {"tenantId", T2}}}) {
    Json same = store->update_case(id(), body, T1);
    EXPECT_EQ(same.dump(), case_a.dump()) << body.dump();
  }
}

TEST_F(StoreCaseUpdateTest, PlatformAdminUpdatesAnyTenantsCase) {
  // A scope of nullopt can reach any tenant's case, and the update leaves the case's tenant as it
  // was.
  Json updated = store->update_case(id(), {{"status", "已立案"}}, std::nullopt);
  EXPECT_EQ(updated["status"], "已立案");
  EXPECT_EQ(updated["tenantId"], T1);
}

TEST_F(StoreCaseUpdateTest, DeleteRespectsScopeAndCascades) {
  store->add_payment(id(), {{"amount", 10}}, T1);
  store->add_attachment(id(), "a.pdf", "files/t_1/c/x_a.pdf", 3, "application/pdf", T1);
  // Deleting an unknown id is not an error.
  EXPECT_NO_THROW(store->delete_case("c_missing", T1));
  // Another tenant's case is refused as if it did not exist, and the case stays in place.
  EXPECT_EQ(validation_message([&] { store->delete_case(id(), T2); }), "案件不存在");
  EXPECT_FALSE(store->get_case(id()).is_null());
  // Deleting the case also removes its payment and attachment rows.
  store->delete_case(id(), T1);
  EXPECT_TRUE(store->get_case(id()).is_null());
  EXPECT_EQ(store->_one("SELECT COUNT(*) AS n FROM payments")["n"], 0);
  EXPECT_EQ(store->_one("SELECT COUNT(*) AS n FROM attachments")["n"], 0);
}

TEST_F(StoreCaseUpdateTest, GetCaseHonoursTheScope) {
  // A case outside the given tenant reads as null. nullopt reads from any tenant.
  EXPECT_TRUE(store->get_case(id(), T2).is_null());
  EXPECT_EQ(store->get_case(id(), T1)["caseNo"], "A");
  EXPECT_EQ(store->get_case(id(), std::nullopt)["caseNo"], "A");
  EXPECT_TRUE(store->get_case("c_missing").is_null());
}

}  // namespace
}  // namespace qelvan
