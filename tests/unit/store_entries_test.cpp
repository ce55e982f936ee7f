// Payments, follow-ups, expenses and attachment records under a case; tenant scope everywhere.
#include "store_test_support.hpp"

namespace qelvan {
namespace {

using testing::T1;
using testing::T2;

// The case is created at 2025-06-01 08:00:00, then the clock moves to 2025-06-03 10:20:30, so
// defaults and updated_at changes made by later calls are distinguishable from creation.
class StoreEntriesTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    fix_clock("2025-06-01 08:00:00");
    case_id = store->create_case(case_body("A"), T1)["id"];
    // Entries added from here on take 2025-06-03 as their default date, and an untouched case
    // keeps its creation time.
    fix_clock("2025-06-03 10:20:30");
  }
  // Reads updatedAt through get_case, which returns it in ISO form with a T separator.
  std::string updated_at() { return store->get_case(case_id)["updatedAt"]; }
  // Counts rows across all tenants; the table name is concatenated into the SQL, and the tests
  // pass only fixed table names.
  int count(const std::string& table) {
    return store->_one("SELECT COUNT(*) AS n FROM " + table)["n"];
  }
  std::string case_id;
};

TEST_F(StoreEntriesTest, PaymentDefaultsCoercionAndReturnedShape) {
  // The method given is not one the store keeps, so the returned method is its fallback; the date
  // defaults to the fixed clock's day, and an absent note becomes "".
  Json payment = store->add_payment(case_id, {{"amount", 400000}, {"method", "银行转账"}}, T1, "amy");
  // Comparing dump() output checks the key order as well as the values.
  EXPECT_EQ(payment.dump(), Json({{"id", payment["id"]}, {"date", "2025-06-03"},
                                  {"amount", 400000.0}, {"method", "其他"}, {"note", ""}})
                                .dump());
  // An integer amount comes back as a double, so it dumps as "400000.0".
  EXPECT_EQ(payment["amount"].dump(), "400000.0");
  // A numeric string amount is coerced, an explicit date is kept, and an explicit null note stays
  // null rather than becoming "".
  Json with_note = store->add_payment(
      case_id, {{"amount", "12.5"}, {"date", "2025-05-01"}, {"method", "执行到位"}, {"note", nullptr}},
      T1);
  EXPECT_EQ(with_note["method"], "执行到位");
  EXPECT_EQ(with_note["date"], "2025-05-01");
  EXPECT_TRUE(with_note["note"].is_null());
  // _one returns the raw row, including the snake_case columns that the returned shape leaves out.
  Json row = store->_one("SELECT * FROM payments WHERE id = ?", {payment["id"]});
  EXPECT_EQ(row["tenant_id"], T1);
  EXPECT_EQ(row["created_by"], "amy");
  // created_at holds the full fixed time in ISO form, while the entry's date keeps only the day.
  EXPECT_EQ(row["created_at"], "2025-06-03T10:20:30");
}

// Missing, zero, empty and negative amounts share the must-be-above-zero message; text, Infinity,
// nan and arrays get the must-be-a-number message; a refused 1e13+1 means the upper limit is at
// most 1e13.
TEST_F(StoreEntriesTest, AmountRefusals) {
  struct Case {
    std::function<void()> action;
    std::string message;
  } cases[] = {
      {[&] { store->add_payment(case_id, Json::object(), T1); }, "请填写大于 0 的回款金额"},
      {[&] { store->add_payment(case_id, {{"amount", 0}}, T1); }, "请填写大于 0 的回款金额"},
      {[&] { store->add_payment(case_id, {{"amount", ""}}, T1); }, "请填写大于 0 的回款金额"},
      {[&] { store->add_payment(case_id, {{"amount", "abc"}}, T1); }, "回款金额必须是有效的数字"},
      {[&] { store->add_payment(case_id, {{"amount", "Infinity"}}, T1); },
       "回款金额必须是有效的数字"},
      {[&] { store->add_payment(case_id, {{"amount", Json::array()}}, T1); },
       "回款金额必须是有效的数字"},
      {[&] { store->add_payment(case_id, {{"amount", 5}, {"note", Json::object()}}, T1); },
       "字段「note」必须是文本"},
      {[&] { store->add_expense(case_id, {{"amount", -3}}, T1); }, "请填写大于 0 的费用金额"},
      {[&] { store->add_expense(case_id, {{"amount", "nan"}}, T1); }, "费用金额必须是有效的数字"},
      // Two of these would sum to infinity in every total.
      {[&] { store->add_payment(case_id, {{"amount", 1.7e308}}, T1); }, "回款金额超出允许范围"},
      {[&] { store->add_payment(case_id, {{"amount", "10000000000001"}}, T1); },
       "回款金额超出允许范围"},
      {[&] { store->add_expense(case_id, {{"amount", 2e13}}, T1); }, "费用金额超出允许范围"},
      {[&] { store->add_follow_up(case_id, {{"content", " \u3000 "}}, T1); }, "请填写跟进内容"},
      {[&] { store->add_follow_up(case_id, {{"content", nullptr}}, T1); }, "请填写跟进内容"},
  };
  // validation_message returns "" when nothing is thrown, so an input that is wrongly accepted
  // fails with an empty message.
  for (const auto& c : cases) EXPECT_EQ(validation_message(c.action), c.message);
  // No refused call may leave a row behind.
  EXPECT_EQ(count("payments") + count("expenses") + count("follow_ups"), 0);
  // Nor may any refused call touch the case's updated_at.
  EXPECT_EQ(updated_at(), "2025-06-01T08:00:00");
}

// Content is trimmed, including the full-width space, but nextPlan is stored as given; operator
// defaults to the acting user unless the body names one.
TEST_F(StoreEntriesTest, FollowUpTrimsContentAndChoosesTheOperator) {
  Json first = store->add_follow_up(
      case_id, {{"content", "  电话联系被告  "}, {"way", "微信"}, {"nextPlan", " 下周再催 "}}, T1,
      "amy");
  EXPECT_EQ(first.dump(), Json({{"id", first["id"]}, {"date", "2025-06-03"}, {"way", "微信"},
                                {"content", "电话联系被告"}, {"nextPlan", " 下周再催 "},
                                {"operator", "amy"}})
                              .dump());
  Json second = store->add_follow_up(
      case_id, {{"content", "上门"}, {"way", "飞鸽"}, {"operator", "王律师"}}, T1, "amy");
  EXPECT_EQ(second["operator"], "王律师");
  // A way the store does not know becomes its fallback way, as unknown payment methods do.
  EXPECT_EQ(second["way"], "其他");
  EXPECT_EQ(second["nextPlan"], "");
}

TEST_F(StoreEntriesTest, ExpenseShapeAndCoercion) {
  Json expense = store->add_expense(case_id, {{"amount", 2380}, {"type", "诉讼费"}}, T1);
  EXPECT_EQ(expense.dump(), Json({{"id", expense["id"]}, {"date", "2025-06-03"},
                                  {"type", "诉讼费"}, {"amount", 2380.0}, {"note", ""}})
                                .dump());
  // An expense type the store does not keep becomes its fallback type.
  EXPECT_EQ(store->add_expense(case_id, {{"amount", 1}, {"type", "餐费"}}, T1)["type"], "其他");
}

// Adding a payment, a follow-up or an expense moves updated_at to the clock; the attachment and
// the deletes at 2025-06-09 leave it at 2025-06-05.
TEST_F(StoreEntriesTest, UpdatedAtMovesOnAddsOnly) {
  Json payment = store->add_payment(case_id, {{"amount", 1}}, T1);
  EXPECT_EQ(updated_at(), "2025-06-03T10:20:30");
  fix_clock("2025-06-04 00:00:00");
  Json follow = store->add_follow_up(case_id, {{"content", "x"}}, T1);
  EXPECT_EQ(updated_at(), "2025-06-04T00:00:00");
  fix_clock("2025-06-05 00:00:00");
  Json expense = store->add_expense(case_id, {{"amount", 1}}, T1);
  EXPECT_EQ(updated_at(), "2025-06-05T00:00:00");

  fix_clock("2025-06-09 00:00:00");
  store->add_attachment(case_id, "a.pdf", "files/a", 1, "application/pdf", T1);
  store->delete_payment(case_id, payment["id"], T1);
  store->delete_follow_up(case_id, follow["id"], T1);
  store->delete_expense(case_id, expense["id"], T1);
  EXPECT_EQ(updated_at(), "2025-06-05T00:00:00");
  EXPECT_EQ(count("payments") + count("follow_ups") + count("expenses"), 0);
}

// A delete through a case that does not own the entry, or of an id that does not exist, quietly
// does nothing instead of raising.
TEST_F(StoreEntriesTest, DeletingThroughAnotherCaseDeletesNothing) {
  std::string other = store->create_case(case_body("B"), T1)["id"];
  Json payment = store->add_payment(case_id, {{"amount", 1}}, T1);
  EXPECT_NO_THROW(store->delete_payment(other, payment["id"], T1));
  EXPECT_NO_THROW(store->delete_payment(case_id, "p_missing", T1));
  EXPECT_EQ(count("payments"), 1);
}

TEST_F(StoreEntriesTest, AttachmentRecords) {
  Json added = store->add_attachment(case_id, "合同.pdf", "files/t_1/c/ab_合同.pdf", 1234,
                                     "application/pdf", T1, "amy");
  // The returned shape leaves out stored_path and uploaded_by, which only get_attachment exposes.
  EXPECT_EQ(added.dump(), Json({{"id", added["id"]}, {"filename", "合同.pdf"}, {"size", 1234},
                                {"mime", "application/pdf"}})
                              .dump());
  std::string aid = added["id"];
  Json row = store->get_attachment(aid, T1);
  EXPECT_EQ(row["stored_path"], "files/t_1/c/ab_合同.pdf");
  EXPECT_EQ(row["case_id"], case_id);
  EXPECT_EQ(row["uploaded_by"], "amy");
  // T2 scope cannot see a T1 attachment, while std::nullopt, meaning no tenant scope, can.
  EXPECT_TRUE(store->get_attachment(aid, T2).is_null());
  EXPECT_FALSE(store->get_attachment(aid, std::nullopt).is_null());
  EXPECT_TRUE(store->get_attachment("at_missing", T1).is_null());

  // delete_attachment returns the stored path of the removed record, and nullopt for a case that
  // does not own it or for a second delete.
  EXPECT_EQ(store->delete_attachment("c_other", aid, T1), std::nullopt);
  EXPECT_EQ(store->delete_attachment(case_id, aid, T1), "files/t_1/c/ab_合同.pdf");
  EXPECT_EQ(store->delete_attachment(case_id, aid, T1), std::nullopt);
  EXPECT_EQ(store->get_case(case_id)["attachments"].size(), 0u);
}

// A payment added with no scope is stored under its case's tenant, so T1's list holds it alongside
// T1's own payment, while T2's payment stays out.
TEST_F(StoreEntriesTest, PlatformAdminEntriesBelongToTheCasesTenant) {
  store->add_payment(case_id, {{"amount", 5}, {"date", "2025-01-01"}}, std::nullopt);
  std::string other_tenant_case = store->create_case(case_body("Z", {{"insured", "乙"}}), T2)["id"];
  store->add_payment(other_tenant_case, {{"amount", 7}, {"date", "2025-02-01"}}, T2);
  store->add_payment(case_id, {{"amount", 9}, {"date", "2025-03-01"}, {"note", "n"}}, T1);

  Json mine = store->list_payments(T1);
  ASSERT_EQ(mine.size(), 2u);
  // list_payments orders by date, newest first, so 2025-03-01 comes before 2025-01-01.
  EXPECT_EQ(mine[0]["date"], "2025-03-01") << "newest first";
  EXPECT_EQ(mine[1]["amount"], 5.0);
  std::vector<std::string> keys;
  // Iterating the object captures its key order, which is checked as part of the listed shape.
  for (auto it = mine[0].begin(); it != mine[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"pid", "cid", "date", "amount", "method", "note",
                                            "caseNo", "insured", "defendant"}));
  EXPECT_EQ(mine[0]["cid"], case_id);
  EXPECT_EQ(mine[0]["caseNo"], "A");
  EXPECT_EQ(mine[0]["insured"], "某物流公司");
  // Without a scope, all_payments returns the payments of both tenants: 3 in all.
  EXPECT_EQ(store->all_payments(std::nullopt).size(), 3u);
  EXPECT_EQ(store->list_payments(T2)[0]["insured"], "乙");
}

// From T2 scope every write against a T1 case is refused with the other-institution message,
// except delete_case, which reports the case as missing, and delete_attachment, which has its own
// message.
TEST_F(StoreEntriesTest, EveryOperationRefusesAnotherTenantsCase) {
  Json payment = store->add_payment(case_id, {{"amount", 5}}, T1);
  std::string aid = store->add_attachment(case_id, "a", "files/a", 1, "", T1)["id"];
  const Json before = store->get_case(case_id);
  const Scope foreign = T2;
  const std::string other_case = "无权操作其他机构的案件";
  struct Case {
    const char* name;
    std::function<void()> action;
    std::string message;
  } cases[] = {
      {"update_case", [&] { store->update_case(case_id, {{"memo", "x"}}, foreign); }, other_case},
      {"delete_case", [&] { store->delete_case(case_id, foreign); }, "案件不存在"},
      {"add_payment", [&] { store->add_payment(case_id, {{"amount", 1}}, foreign); }, other_case},
      {"delete_payment", [&] { store->delete_payment(case_id, payment["id"], foreign); },
       other_case},
      {"add_follow_up", [&] { store->add_follow_up(case_id, {{"content", "x"}}, foreign); },
       other_case},
      {"delete_follow_up", [&] { store->delete_follow_up(case_id, "f_x", foreign); }, other_case},
      {"add_expense", [&] { store->add_expense(case_id, {{"amount", 1}}, foreign); }, other_case},
      {"delete_expense", [&] { store->delete_expense(case_id, "e_x", foreign); }, other_case},
      {"add_attachment", [&] { store->add_attachment(case_id, "b", "files/b", 1, "", foreign); },
       other_case},
      {"delete_attachment", [&] { store->delete_attachment(case_id, aid, foreign); },
       "无权操作其他机构的附件"},
  };
  for (const auto& c : cases) EXPECT_EQ(validation_message(c.action), c.message) << c.name;
  EXPECT_TRUE(store->get_case(case_id, foreign).is_null());
  EXPECT_TRUE(store->get_attachment(aid, foreign).is_null());
  EXPECT_TRUE(store->list_cases(foreign).empty());
  EXPECT_TRUE(store->list_payments(foreign).empty());
  // Equal dumps before and after prove that no refused call changed the case or any of its
  // entries.
  EXPECT_EQ(store->get_case(case_id).dump(), before.dump());
}

// Against a missing case every entry operation reports the missing-case message, even the unscoped
// delete_follow_up.
TEST_F(StoreEntriesTest, EveryEntryOperationRefusesAMissingCase) {
  struct Case {
    const char* name;
    std::function<void()> action;
  } cases[] = {
      {"add_payment", [&] { store->add_payment("c_missing", {{"amount", 1}}, T1); }},
      {"delete_payment", [&] { store->delete_payment("c_missing", "p_x", T1); }},
      {"add_follow_up", [&] { store->add_follow_up("c_missing", {{"content", "x"}}, T1); }},
      {"delete_follow_up", [&] { store->delete_follow_up("c_missing", "f_x", std::nullopt); }},
      {"add_expense", [&] { store->add_expense("c_missing", {{"amount", 1}}, T1); }},
      {"delete_expense", [&] { store->delete_expense("c_missing", "e_x", T1); }},
      {"add_attachment", [&] { store->add_attachment("c_missing", "a", "f", 1, "", T1); }},
  };
  for (const auto& c : cases) EXPECT_EQ(validation_message(c.action), "案件不存在") << c.name;
}

}  // namespace
}  // namespace qelvan
