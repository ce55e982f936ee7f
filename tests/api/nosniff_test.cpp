// Every answer of the local server says its type is to be taken as declared
// (X-Content-Type-Options: nosniff): enveloped successes and refusals, the frame's own plain
// answers, refusals made before routing, unexpected failures, exports and page files.
#include <gtest/gtest.h>

#include "api_fixture.hpp"
#include "app/platform/files.hpp"

namespace qelvan::api::testing {
namespace {

class NosniffTest : public ApiTest {};

TEST_F(NosniffTest, EveryKindOfAnswerCarriesIt) {
  std::string tenant = make_tenant("T");
  make_user("alice", "handler", tenant);
  std::string token = sign_in("alice");
  struct Probe {
    const char* label;
    Answer answer;
    int status;
  };
  const std::vector<Probe> probes = {
      {"success envelope", get("/api/me", token), 200},
      {"guard refusal", get("/api/me"), 401},
      {"unknown path", get("/api/nothing", token), 404},
      {"wrong method", send("PATCH", "/api/me", "", "", {}), 405},
      {"not a JSON object", post_text("/api/login", "[]", "application/json"), 422},
      {"foreign host", get("/api/meta", "", {{"Host", "evil.example"}}), 403},
      {"page of another site", get("/api/meta", "", {{"Origin", "http://evil.example"}}), 403},
      {"ledger download", get("/api/export/csv", token), 200},
      {"page file", get("/"), 200},
      {"static file", get("/static/app.js"), 200},
  };
  for (const Probe& p : probes) {
    EXPECT_EQ(p.answer.status, p.status) << p.label;
    EXPECT_EQ(p.answer.header("X-Content-Type-Options"), "nosniff") << p.label;
  }
  // The plain 500 of an unexpected failure too.
  files::remove_file(web_dir() + "/index.html");
  Answer failed = get("/");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.header("X-Content-Type-Options"), "nosniff");
}

}  // namespace
}  // namespace qelvan::api::testing
