// Two institutions side by side: nothing of one is readable or changeable by the other's
// accounts through any case or entry endpoint.
#include <gtest/gtest.h>

#include "api_fixture.hpp"
#include "app/platform/files.hpp"

namespace qelvan::api::testing {
namespace {

// The suite adds nothing to ApiTest and runs on its server and helpers.
class IsolationTest : public ApiTest {};

TEST_F(IsolationTest, NothingOfAnotherInstitutionIsReachable) {
  std::string tenant_a = make_tenant("A");
  std::string tenant_b = make_tenant("B");
  make_user("a_admin", "tenant_admin", tenant_a);
  make_user("b_handler", "handler", tenant_b);
  // Each account signs in to its own institution; a and b are the tokens sent as Bearer headers
  // below.
  std::string a = sign_in("a_admin");
  std::string b = sign_in("b_handler");

  // Institution B's case with one entry of every kind.
  Json b_case = create_case(b, "B-SECRET-1", {{"defendant", "乙方公司"}, {"lawyer", "乙律师"}});
  std::string id = b_case["id"];
  std::string base = "/api/cases/" + id;
  std::string pay = post(base + "/payments", {{"amount", 100}}, b).json["payment"]["id"];
  std::string fu = post(base + "/follow-ups", {{"content", "电话联系"}}, b).json["followUp"]["id"];
  std::string ex = post(base + "/expenses", {{"amount", 50}}, b).json["expense"]["id"];
  // The attachment holds known text, so every answer below can be searched for it.
  Answer upload = post(base + "/attachments",
                       {{"filename", "乙.txt"}, {"content", base64_encode("b's file")}}, b);
  ASSERT_EQ(upload.status, 200) << upload.body;
  std::string at = upload.json["attachment"]["id"];
  // B's full case view is kept to compare against after A's attempts.
  Json before = get(base, b).json["case"];
  ASSERT_EQ(before["attachments"].size(), 1u);

  struct Attempt {
    std::string method;
    std::string path;
    Json body;
    int status;
  };
  // Reading or deleting the case and downloading give 404, changing the case and adding entries
  // give 400, deleting any entry gives 403, and uploading gives 404; every answer must be an
  // envelope with "ok" false.
  const std::vector<Attempt> attempts = {
      {"GET", base, nullptr, 404},
      {"PUT", base, {{"memo", "改了"}, {"caseNo", "HACKED"}}, 400},
      {"DELETE", base, nullptr, 404},
      {"POST", base + "/payments", {{"amount", 1}}, 400},
      {"DELETE", base + "/payments/" + pay, nullptr, 403},
      {"POST", base + "/follow-ups", {{"content", "x"}}, 400},
      {"DELETE", base + "/follow-ups/" + fu, nullptr, 403},
      {"POST", base + "/expenses", {{"amount", 1}}, 400},
      {"DELETE", base + "/expenses/" + ex, nullptr, 403},
      {"POST", base + "/attachments", {{"filename", "x.txt"}, {"content", "eA=="}}, 404},
      {"GET", base + "/attachments/" + at + "/download", nullptr, 404},
      {"DELETE", base + "/attachments/" + at, nullptr, 403},
  };
  for (const Attempt& attempt : attempts) {
    Answer answer =
        send(attempt.method, attempt.path, attempt.body.is_null() ? "" : attempt.body.dump(),
             "application/json", {{"Authorization", "Bearer " + a}});
    EXPECT_EQ(answer.status, attempt.status) << attempt.method << " " << attempt.path;
    EXPECT_EQ(answer.json["ok"], false) << attempt.method << " " << attempt.path;
    EXPECT_EQ(answer.body.find("B-SECRET-1"), std::string::npos);
    EXPECT_EQ(answer.body.find("b's file"), std::string::npos);
  }

  // Lists and figures of A hold nothing of B.
  for (const std::string& path :
       {std::string("/api/cases"), std::string("/api/cases?q=b-secret"),
        std::string("/api/payments"), std::string("/api/dashboard"), std::string("/api/board")}) {
    Answer answer = get(path, a);
    ASSERT_EQ(answer.status, 200) << path;
    EXPECT_EQ(answer.body.find("B-SECRET-1"), std::string::npos) << path;
    EXPECT_EQ(answer.body.find("乙方公司"), std::string::npos) << path;
    EXPECT_EQ(answer.body.find("乙律师"), std::string::npos) << path;
  }
  // A has no cases of its own, so its case and payment lists must be empty, not merely free of B's
  // names.
  EXPECT_TRUE(get("/api/cases", a).json["cases"].empty());
  EXPECT_TRUE(get("/api/payments", a).json["payments"].empty());

  // B's case and its entries are exactly as before; A wrote no file into B's folder.
  Json after = get(base, b).json["case"];
  // B's case view must be unchanged, so no attempt changed B's case or any of its entries.
  EXPECT_EQ(after, before);
  // No folder for A's institution exists under the files root, so the refused upload stored
  // nothing for A either.
  EXPECT_FALSE(files::exists(layout().files + "/" + tenant_a));
}

}  // namespace
}  // namespace qelvan::api::testing
