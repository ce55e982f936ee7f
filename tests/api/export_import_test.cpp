// Export and import: the JSON backup and the CSV ledger byte for byte, the download names, the
// two import body forms, per-item results in order, and a round trip between institutions.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "api_fixture.hpp"
#include "app/api/data_endpoints.hpp"
#include "app/api/frame.hpp"
#include "app/platform/clock.hpp"
#include "app/platform/db.hpp"
#include "app/rules/records.hpp"
#include "app/store/import.hpp"
#include "app/store/store.hpp"

namespace qelvan::api::testing {
namespace {

// Every CSV export starts with this byte order mark, as the empty export shows.
const char* const BOM = "\xEF\xBB\xBF";
// 28 columns ending in CRLF like every row; the phone heading appears twice, so columns are told
// apart by position and not by name.
const std::string HEADER_ROW =
    "案件编号,赔案号,被保险人,联系电话,险种,出险日期,赔付金额,赔付日期,追偿金额,已回款,回收率,"
    "费用合计,净回收,第三方责任人,联系电话,受理法院,法院案号,立案日期,开庭日期,执行案号,"
    "诉讼时效截止,状态,承办律师,经办人,下一步待办,待办日期,财产线索,备注\r\n";

// Joins cells with commas and adds CRLF without quoting anything, so each cell must be written in
// its exported form, quotes included: {"a","b"} gives "a,b\r\n".
std::string row(const std::vector<std::string>& cells) {
  std::string out;
  for (std::size_t i = 0; i < cells.size(); ++i) out += (i ? "," : "") + cells[i];
  return out + "\r\n";
}

class ExportImportTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    // The fixed clock makes "exportedAt" read 2026-03-05T10:20:30 and puts 2026-03-05 into the
    // download names.
    clock::set_fixed_local("2026-03-05 10:20:30");
    tenant_a_ = make_tenant("A");
    tenant_b_ = make_tenant("B");
    make_user("alice", "handler", tenant_a_);
    make_user("bob", "handler", tenant_b_);
    // No institution: this account works across every institution.
    make_user("root", "super_admin", std::nullopt);
    alice_ = sign_in("alice");
    bob_ = sign_in("bob");
    root_ = sign_in("root");
  }

  std::string id_of(const Json& record) { return record["id"].get<std::string>(); }

  //! The raw header block of a GET, as the server sent it (the client library decodes
  //! percent-escapes in header values).
  std::string raw_headers(const std::string& path, const std::string& token) {
    // Sends "Connection: close", so the server ends the connection after its answer and the
    // response comes back whole.
    std::string response = send_raw(
        port(), "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) +
                    "\r\nAuthorization: Bearer " + token + "\r\nConnection: close\r\n\r\n");
    // Keeps the CRLF of the last header, so a search for "\r\n<header>\r\n" also matches the final
    // header line.
    return response.substr(0, response.find("\r\n\r\n") + 2);
  }

  Answer import_body(const Json& body, const std::string& token) {
    return post("/api/import/json", body, token);
  }

  std::string tenant_a_, tenant_b_, alice_, bob_, root_;
};

TEST_F(ExportImportTest, EmptyScopeExports) {
  Answer json = get("/api/export/json", alice_);
  ASSERT_EQ(json.status, 200);
  // Compared as exact text, so the key order app, version, exportedAt, cases is part of what is
  // checked.
  EXPECT_EQ(json.body,
            R"({"app":"qelvan","version":2,"exportedAt":"2026-03-05T10:20:30","cases":[]})");
  EXPECT_EQ(json.header("Content-Type"), "application/json");
  // The filename is given as percent-encoded UTF-8 in `filename*`; it is checked on the raw
  // headers because the client library would decode it.
  EXPECT_NE(raw_headers("/api/export/json", alice_)
                .find("\r\nContent-Disposition: attachment; "
                      "filename*=UTF-8''QELVAN-%E5%A4%87%E4%BB%BD-2026-03-05.json\r\n"),
            std::string::npos);

  Answer csv = get("/api/export/csv", alice_);
  ASSERT_EQ(csv.status, 200);
  // An empty scope still gives the mark and the header row, with no data rows.
  EXPECT_EQ(csv.body, BOM + HEADER_ROW);
  EXPECT_EQ(csv.header("Content-Type"), "text/csv; charset=utf-8");
  EXPECT_NE(raw_headers("/api/export/csv", alice_)
                .find("\r\nContent-Disposition: attachment; "
                      "filename*=UTF-8''QELVAN-%E5%8F%B0%E8%B4%A6-2026-03-05.csv\r\n"),
            std::string::npos);

  EXPECT_EQ(get("/api/export/json").status, 401);
  EXPECT_EQ(get("/api/export/csv").status, 401);
}

TEST_F(ExportImportTest, CsvLedgerBytes) {
  Json first = create_case(alice_, "C-1",
                           {{"insured", "某公司,分公司"},
                            {"insuredPhone", "+8613800000000"},
                            {"type", "车险"},
                            {"accidentDate", "2025-01-02"},
                            {"paidAmount", 128000},
                            {"payDate", "2025-02-03"},
                            {"recoverTarget", 400},
                            {"memo", "他说\"好\"\n第二行"}});
  // 49 of 400 is exactly 12.25 %: the tie goes to the even digit.
  ASSERT_EQ(post("/api/cases/" + id_of(first) + "/payments",
                 {{"amount", 49}, {"date", "2026-01-01"}}, alice_)
                .status,
            200);
  // Three cells here need escaping: the claim number's spaces, a formula in the defendant, and a
  // memo that starts with "-".
  Json second = create_case(alice_, "C-2",
                            {{"insured", "乙公司"},
                             {"claimNo", "  9000 "},
                             {"recoverTarget", 1000},
                             {"defendant", "=HYPERLINK(\"http://x\")"},
                             {"status", "已立案"},
                             {"memo", "-2+3"}});
  ASSERT_EQ(post("/api/cases/" + id_of(second) + "/expenses",
                 {{"type", "诉讼费"}, {"amount", 2380}, {"date", "2026-01-02"}}, alice_)
                .status,
            200);
  create_case(alice_, "C-3", {{"insured", "张三"}, {"recoverTarget", 500}});
  create_case(bob_, "OTHER-1");  // another institution's case stays out

  // Cases created without a status get this first status; C-1 and C-3 show it.
  const std::string open = STATUSES.front();
  // C-1: the insured holds a comma, so it is quoted; the phone starts with "+", so it gets a
  // leading apostrophe; the memo's quotes are doubled and its newline stays inside the quotes;
  // amounts show one decimal (128000.0, 400.0, 49.0), while the empty expense total shows as "0".
  std::string expected = BOM + HEADER_ROW;
  // clang-format off
  expected += row({"C-1", "", "\"某公司,分公司\"", "'+8613800000000", "车险", "2025-01-02",
                   "128000.0", "2025-02-03", "400.0", "49.0", "12.2%", "0", "49.0",
                   "", "", "", "", "", "", "", "", open, "", "", "", "", "",
                   "\"他说\"\"好\"\"\n第二行\""});
  // C-2: no type gives "其他"; no payments gives "0" and "0.0%"; net is 0 − 2380 = "-2380.0"; the
  // formula gets an apostrophe and is then quoted with its quotes doubled; "-2+3" gets only the
  // apostrophe; the claim number keeps its spaces.
  expected += row({"C-2", "  9000 ", "乙公司", "", "其他", "", "0.0", "", "1000.0", "0", "0.0%",
                   "2380.0", "-2380.0", "\"'=HYPERLINK(\"\"http://x\"\")\"",
                   "", "", "", "", "", "", "", "已立案", "", "", "", "", "", "'-2+3"});
  // C-3 has neither payments nor expenses, so its expense total and net both show as "0".
  expected += row({"C-3", "", "张三", "", "其他", "", "0.0", "", "500.0", "0", "0.0%", "0", "0",
                   "", "", "", "", "", "", "", "", open, "", "", "", "", "", ""});
  // clang-format on
  Answer csv = get("/api/export/csv", alice_);
  ASSERT_EQ(csv.status, 200);
  // Only alice's three cases appear, in the order they were created.
  EXPECT_EQ(csv.body, expected);
}

TEST_F(ExportImportTest, PlatformAdministratorExportsEveryInstitution) {
  create_case(alice_, "A-1");
  create_case(bob_, "B-1");
  // Audit rows are counted before the exports, to prove the exports add none.
  std::size_t audit_before = store().audit_logs(std::nullopt, -1).size();
  Answer answer = get("/api/export/json", root_);
  ASSERT_EQ(answer.status, 200);
  // The account without an institution gets both institutions' cases in one backup.
  ASSERT_EQ(answer.json["cases"].size(), 2u);
  std::set<std::string> tenants;
  for (const Json& c : answer.json["cases"]) tenants.insert(c["tenantId"].get<std::string>());
  EXPECT_EQ(tenants, (std::set<std::string>{tenant_a_, tenant_b_}));
  EXPECT_EQ(get("/api/export/csv", root_).status, 200);
  // exports write no audit row
  EXPECT_EQ(store().audit_logs(std::nullopt, -1).size(), audit_before);
}

TEST_F(ExportImportTest, BackupImportedIntoAnotherInstitutionGivesTheSameCases) {
  Json first = create_case(alice_, "R-1",
                           {{"limitDate", "2026-04-01"}, {"memo", "备注"}, {"paidAmount", 10.5}});
  std::string id = id_of(first);
  // R-1 carries payments, a follow-up and an expense, so the round trip shows what an import
  // recreates and what it drops.
  post("/api/cases/" + id + "/payments",
       {{"amount", 300.25}, {"date", "2026-02-01"}, {"method", "调解回款"}, {"note", "首期"}},
       alice_);
  post("/api/cases/" + id + "/payments", {{"amount", 100}, {"date", "2026-02-02"}}, alice_);
  post("/api/cases/" + id + "/follow-ups", {{"content", "电话催收"}}, alice_);
  post("/api/cases/" + id + "/expenses", {{"type", "律师费"}, {"amount", 50}}, alice_);
  create_case(alice_, "R-2", {{"status", "已结案"}});

  Answer exported = get("/api/export/json", alice_);
  ASSERT_EQ(exported.status, 200);
  // The exported text is sent back unchanged, into bob's institution.
  Answer imported = post_text("/api/import/json", exported.body, "application/json", bob_);
  ASSERT_EQ(imported.status, 200) << imported.body;
  // "imported" lists case numbers in backup order; case numbers need only be unique within an
  // institution, so both are accepted.
  EXPECT_EQ(
      imported.json,
      Json({{"ok", true}, {"imported", Json::array({"R-1", "R-2"})}, {"errors", Json::array()}}));
  EXPECT_EQ(last_audit("data.import")["detail"], "导入 2 条");
  // The audit row belongs to the importer's institution, not the one the backup came from.
  EXPECT_EQ(last_audit("data.import")["tenant_id"], tenant_b_);

  Json originals = exported.json["cases"];
  Json copies = get("/api/export/json", bob_).json["cases"];
  ASSERT_EQ(copies.size(), originals.size());
  // Matched by index: both institutions export their cases in the same order.
  for (std::size_t i = 0; i < copies.size(); ++i) {
    const Json& original = originals[i];
    const Json& copy = copies[i];
    EXPECT_EQ(copy["tenantId"], tenant_b_);
    // Each copy gets a new id and is owned by the importer.
    EXPECT_EQ(copy["createdBy"], "bob");
    EXPECT_NE(copy["id"], original["id"]);
    for (const auto& [key, column] : CASE_FIELDS) EXPECT_EQ(copy[key], original[key]) << key;
    // The sums match because the payments are recreated, each with its date, amount, method and
    // note.
    for (const char* sum : {"paidSum", "rate"}) EXPECT_EQ(copy[sum], original[sum]) << sum;
    ASSERT_EQ(copy["payments"].size(), original["payments"].size());
    for (std::size_t k = 0; k < copy["payments"].size(); ++k) {
      for (const char* key : {"date", "amount", "method", "note"}) {
        EXPECT_EQ(copy["payments"][k][key], original["payments"][k][key]) << key;
      }
    }
    // follow-ups, expenses and attachments are not recreated
    EXPECT_EQ(copy["followUps"], Json::array());
    EXPECT_EQ(copy["expenses"], Json::array());
    // The sum is 0 because the expenses were dropped.
    EXPECT_EQ(copy["expenseSum"], 0);
  }

  // The same backup again adds nothing and reports every case.
  Answer again = post_text("/api/import/json", exported.body, "application/json", bob_);
  EXPECT_EQ(again.json["imported"], Json::array());
  // Each refusal names its item by its position in the backup, counted from 1.
  EXPECT_EQ(again.json["errors"], Json::array({"第 1 条：案件编号「R-1」已存在，请换一个",
                                               "第 2 条：案件编号「R-2」已存在，请换一个"}));
  EXPECT_EQ(last_audit("data.import")["detail"], "导入 0 条");
}

// Items of every kind of fault, with the answer they must give.
Json faulty_items() {
  // Item 1 is not an object; item 2 is imported under the caller's institution despite its
  // tenantId, keeping only the payment of 5 (0 is refused, "x" is malformed); item 3 repeats C-10
  // from earlier in the same import; item 4 has no insured; item 5 is imported, but its text
  // "payments" is refused.
  return Json::array({
      7,
      {{"caseNo", "C-10"},
       {"insured", "甲"},
       {"recoverTarget", 100},
       {"tenantId", "t_somewhere"},
       {"payments", Json::array({{{"amount", 0}}, "x", {{"amount", 5}, {"id", "p_old"}}})}},
      {{"caseNo", "C-10"}, {"insured", "乙"}, {"recoverTarget", 1}},
      {{"caseNo", "C-12"}, {"recoverTarget", 1}},
      {{"caseNo", "C-11"}, {"insured", "丙"}, {"recoverTarget", 2}, {"payments", "text"}},
  });
}

const Json FAULTY_IMPORTED = Json::array({"C-10", "C-11"});
// Errors come out in item order, with each case's payment errors right after that case; payment
// errors name the case number, not the item position.
const Json FAULTY_ERRORS = Json::array({
    "第 1 条：格式错误，已跳过",
    "C-10 回款：请填写大于 0 的回款金额",
    "C-10 回款：格式错误，已跳过",
    "第 3 条：案件编号「C-10」已存在，请换一个",
    "第 4 条：请填写被保险人",
    "C-11 回款：格式错误，已跳过",
});

TEST_F(ExportImportTest, ImportReportsEveryFaultyItemInOrder) {
  Answer answer = import_body({{"cases", faulty_items()}}, alice_);
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.json["imported"], FAULTY_IMPORTED);
  EXPECT_EQ(answer.json["errors"], FAULTY_ERRORS);
  Json cases = store().list_cases(tenant_a_);
  ASSERT_EQ(cases.size(), 2u);
  // The list order is not assumed, so C-10 is picked out by its number.
  Json c10 = cases[0]["caseNo"] == "C-10" ? cases[0] : cases[1];
  EXPECT_EQ(c10["tenantId"], tenant_a_);
  ASSERT_EQ(c10["payments"].size(), 1u);
  // The kept payment is stored as 5.0 under a new id; the "p_old" from the item is not reused.
  EXPECT_EQ(c10["payments"][0]["amount"], 5.0);
  EXPECT_NE(c10["payments"][0]["id"], "p_old");
}

TEST_F(ExportImportTest, BatchSizeDoesNotChangeTheOutcome) {
  // Each batch size must give the same results and errors as one large batch, and no write
  // transaction may be left open afterwards.
  for (std::size_t max_items : {1u, 2u, 3u, 1000u}) {
    // A new institution each round, so cases imported in earlier rounds cause no duplicate
    // refusals.
    std::string tenant = make_tenant("BATCH" + std::to_string(max_items));
    ImportResult result = import_cases(store(), faulty_items(), tenant, "batcher",
                                       {max_items, std::chrono::hours(1)});
    EXPECT_EQ(result.imported, FAULTY_IMPORTED) << max_items;
    EXPECT_EQ(result.errors, FAULTY_ERRORS) << max_items;
    Json cases = store().list_cases(tenant);
    EXPECT_EQ(cases.size(), 2u) << max_items;
    EXPECT_FALSE(store().connection().in_write_transaction());
  }
}

TEST_F(ExportImportTest, ImportBodyForms) {
  Json item = {{"caseNo", "F-1"}, {"insured", "甲"}, {"recoverTarget", 1}};
  struct Case {
    Json body;
    int status;
    std::string error;
  };
  const std::string bad = "文件格式不正确，请选择本系统导出的 JSON 备份";
  // "cases" must be an array; without it, "data" must be an object holding a "cases" array. Only
  // the last body imports anything, F-1, through "data" because "cases" is null.
  const Case cases[] = {
      {Json::object(), 400, bad},
      {{{"cases", Json::object()}}, 400, bad},
      {{{"cases", "F-1"}}, 400, bad},
      {{{"cases", 0}}, 400, bad},
      {{{"data", Json::array({item})}}, 400, bad},
      {{{"data", {{"cases", nullptr}}}}, 400, bad},
      {{{"data", Json::object()}}, 400, bad},
      // `cases` wins when present; `data` is read only when it is absent or null
      {{{"cases", Json::object()}, {"data", {{"cases", Json::array({item})}}}}, 400, bad},
      {{{"cases", nullptr}, {"data", {{"cases", Json::array({item})}}}}, 200, ""},
  };
  for (const auto& c : cases) {
    Answer answer = import_body(c.body, alice_);
    EXPECT_EQ(answer.status, c.status) << c.body.dump();
    EXPECT_EQ(answer.error(), c.error) << c.body.dump();
  }
  // Only that last body added a case, and only its import wrote an audit row.
  EXPECT_EQ(store().list_cases(tenant_a_).size(), 1u);
  EXPECT_EQ(audit_rows("data.import").size(), 1u);  // refusals write no row

  // A top-level array is refused with 422, not with the 400 that the object forms get.
  EXPECT_EQ(post_text("/api/import/json", "[]", "application/json", alice_).status, 422);
  EXPECT_EQ(import_body({{"cases", Json::array()}}, "").status, 401);

  // An empty array succeeds and still writes an audit row that reports 0 cases.
  Answer empty = import_body({{"cases", Json::array()}}, alice_);
  EXPECT_EQ(empty.json,
            Json({{"ok", true}, {"imported", Json::array()}, {"errors", Json::array()}}));
  EXPECT_EQ(last_audit("data.import")["detail"], "导入 0 条");
}

TEST_F(ExportImportTest, BackupLargerThanAnObjectBodyIsImportedWithItsResultsInOrder) {
  // Enough cases for a backup over the 1 MiB of an ordinary body (the bench imports 50,000,
  // too slow for a test); each with a payment, so both kinds of item reach the import.
  constexpr int COUNT = 1500;
  {
    // 3000 writes in one transaction, committed only after the loop.
    WriteTransaction tx(store().connection());
    for (int i = 0; i < COUNT; ++i) {
      char case_no[16];
      // Gives L-00000 to L-01499; the zero padding makes text order follow the numbers.
      std::snprintf(case_no, sizeof case_no, "L-%05d", i);
      Json record = store().create_case(
          {{"caseNo", case_no},
           {"insured", "华东某物流有限公司第" + std::to_string(i) + "分公司"},
           {"recoverTarget", 10000 + i},
           {"limitDate", "2027-01-" + std::string(i % 28 < 9 ? "0" : "") + std::to_string(i % 28 + 1)},
           {"memo", "车辆运输途中发生侧翻，货物受损，已向承运人发函追偿并保全其名下车辆；"
                    "对方表示愿意协商分期付款，待其提交还款计划后再定下一步方案。"}},
          tenant_a_, "alice");
      store().add_payment(record["id"], {{"amount", 100 + i}, {"date", "2026-02-01"}}, tenant_a_,
                          "alice");
    }
    tx.commit();
  }
  Answer backup = get("/api/export/json", alice_);
  ASSERT_EQ(backup.status, 200);
  // The backup must be larger than an ordinary body, so its import only succeeds because the
  // import endpoint accepts bigger bodies.
  ASSERT_GT(backup.body.size(), MAX_BODY_BYTES);
  Json expected_numbers = Json::array();
  // The expected "imported" list is the backup's own case order.
  for (const Json& c : backup.json["cases"]) expected_numbers.push_back(c["caseNo"]);

  // Sent as exported, the backup's own bytes.
  Answer answer = post_text("/api/import/json", backup.body, "application/json", bob_);
  ASSERT_EQ(answer.status, 200) << answer.body.substr(0, 300);
  EXPECT_EQ(answer.json["imported"], expected_numbers);
  EXPECT_EQ(answer.json["errors"], Json::array());
  // The key order of the answer is checked as well.
  EXPECT_EQ(keys_of(answer.json), (std::vector<std::string>{"ok", "imported", "errors"}));
  Json imported = store().list_cases(tenant_b_);
  ASSERT_EQ(imported.size(), static_cast<std::size_t>(COUNT));
  for (const Json& c : imported) {
    ASSERT_EQ(c["payments"].size(), 1u) << c["caseNo"];
    EXPECT_EQ(c["tenantId"], tenant_b_);
  }
  EXPECT_EQ(last_audit("data.import")["detail"], "导入 1500 条");

  // The same backup again: every case refused, in item order, nothing added.
  Answer again = post_text("/api/import/json", backup.body, "application/json", bob_);
  ASSERT_EQ(again.status, 200);
  EXPECT_EQ(again.json["imported"], Json::array());
  ASSERT_EQ(again.json["errors"].size(), static_cast<std::size_t>(COUNT));
  // Refusals are numbered by item position all the way from 1 to 1500.
  std::string first = again.json["errors"][0];
  EXPECT_TRUE(first.starts_with("第 1 条：")) << first;
  EXPECT_TRUE(again.json["errors"][COUNT - 1].get<std::string>().starts_with("第 1500 条："));
  EXPECT_EQ(store().list_cases(tenant_b_).size(), static_cast<std::size_t>(COUNT));
}

TEST_F(ExportImportTest, ImportBodyOverItsCapIsRefusedFromItsLength) {
  // Only the head is sent, declaring one byte more than the import cap; the 413 must come from the
  // length alone.
  std::string raw = "POST /api/import/json HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) +
                    "\r\nAuthorization: Bearer " + alice_ +
                    "\r\nContent-Type: application/json\r\nContent-Length: " +
                    std::to_string(MAX_IMPORT_BODY + 1) + "\r\n\r\n";
  std::string response = send_raw(port(), raw);
  EXPECT_EQ(raw_status(response), 413);
  EXPECT_NE(raw_body(response).find("请求内容过大"), std::string::npos);
}

TEST_F(ExportImportTest, PlatformAdministratorImportsIntoTheOwnInstitutionOnly) {
  Json body = {
      {"cases", Json::array({{{"caseNo", "P-1"}, {"insured", "甲"}, {"recoverTarget", 1}}})}};
  // An account with no institution has nowhere to import into, so the import is refused with 400.
  Answer refused = import_body(body, root_);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.error(), "平台管理员请先进入指定机构再导入");

  // The same role tied to an institution imports into that institution, and its cases are owned by
  // that account.
  make_user("root2", "super_admin", tenant_b_);
  Answer answer = import_body(body, sign_in("root2"));
  ASSERT_EQ(answer.status, 200) << answer.body;
  Json cases = store().list_cases(tenant_b_);
  ASSERT_EQ(cases.size(), 1u);
  EXPECT_EQ(cases[0]["createdBy"], "root2");
}

}  // namespace
}  // namespace qelvan::api::testing
