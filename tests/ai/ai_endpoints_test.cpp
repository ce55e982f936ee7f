// The three AI endpoints against the real API and a fake model service on loopback: the order
// of their checks, what reaches the service, the error mapping and the audit row.
#include <gtest/gtest.h>

#include <future>

#include "api_fixture.hpp"
#include "app/api/ai_endpoints.hpp"
#include "app/platform/clock.hpp"
#include "fake_model_service.hpp"

namespace qelvan::api::testing {
namespace {

using qelvan::testing::FakeModelService;
using qelvan::testing::Reply;

// Each test starts with a fresh fake model service, one institution with a signed-in handler, and
// config.json pointing at that service.
class AiEndpointsTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    // The service is created first because configure below needs its base URL.
    service_ = std::make_unique<FakeModelService>();
    tenant_ = make_tenant("A01");
    make_user("handler_a", "handler", tenant_);
    token_ = sign_in("handler_a");
    configure(service_->base_url());
  }
  void TearDown() override {
    service_.reset();
    ApiTest::TearDown();
  }

  //! Writes config.json as the settings endpoint would; `ai_enabled` absent when null.
  void configure(const Json& server_url, const Json& ai_enabled = Json()) {
    // The whole file is read back, so only the two keys change and any other settings stay.
    Json config = load_config(layout().root);
    config["server_url"] = server_url;
    if (ai_enabled.is_null()) {
      config.erase("ai_enabled");
    } else {
      config["ai_enabled"] = ai_enabled;
    }
    save_config(layout().root, config);
  }

  Answer generate(const Json& body, const std::string& token = "") {
    // An empty token means the fixture's own session, so a request with no session has to call
    // post directly.
    return post("/api/ai/generate", body, token.empty() ? token_ : token);
  }

  //! The user prompt of the one chat the service received.
  std::string sent_prompt() {
    auto bodies = service_->chat_bodies();
    EXPECT_EQ(bodies.size(), 1u);
    if (bodies.empty()) return "";
    // messages[1] is the user message. Its content is a plain string in text mode, or a list of
    // parts when an image is sent, with the first part holding the text.
    Json content = Json::parse(bodies.back())["messages"][1]["content"];
    return content.is_string() ? content.get<std::string>() : content[0]["text"].get<std::string>();
  }

  std::unique_ptr<FakeModelService> service_;
  std::string tenant_;
  std::string token_;
};

TEST_F(AiEndpointsTest, EveryEndpointNeedsASession) {
  EXPECT_EQ(get("/api/server/status").status, 401);
  EXPECT_EQ(get("/api/ai/status").status, 401);
  Answer refused = post("/api/ai/generate", Json::object());
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.error(), "未登录或会话已过期");
  // The session check comes before any outgoing call: the service receives nothing.
  EXPECT_TRUE(service_->received().empty());
}

TEST_F(AiEndpointsTest, ServerStatusForEmptyUnreachableAndLiveAddresses) {
  int dead_port;
  {
    // The port is read while the service is alive and kept after it is gone, giving an address
    // that nothing answers on.
    FakeModelService gone;
    dead_port = gone.port();
  }
  struct Case {
    Json server_url;
    std::string body;
    std::size_t pings;
  };
  // An empty or null address is unconfigured and never pinged. An address with no scheme counts as
  // configured but offline, also without a ping. Only the live service is pinged, and only once.
  const std::vector<Case> cases = {
      {"", R"({"ok":true,"configured":false,"online":false})", 0},
      {nullptr, R"({"ok":true,"configured":false,"online":false})", 0},
      {"http://127.0.0.1:" + std::to_string(dead_port),
       R"({"ok":true,"configured":true,"online":false})", 0},
      {"localhost:1", R"({"ok":true,"configured":true,"online":false})", 0},
      {service_->base_url(), R"({"ok":true,"configured":true,"online":true})", 1},
  };
  for (const Case& c : cases) {
    configure(c.server_url);
    std::size_t before = service_->received().size();
    Answer answer = get("/api/server/status", token_);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, c.body) << c.server_url;
    EXPECT_EQ(service_->received().size() - before, c.pings) << c.server_url;
  }
  // A 200 ping whose body says ok false still reads as offline, so the body decides and not only
  // the status.
  service_->set_ping_reply(Reply{200, R"({"ok":false})"});
  EXPECT_EQ(get("/api/server/status", token_).json["online"], false);
}

TEST_F(AiEndpointsTest, AiStatusReadsTheSettingsWithoutAsking) {
  struct Case {
    Json server_url;
    Json ai_enabled;
    std::string body;
  };
  // aiEnabled is true when the key is absent and when it holds the string "false"; only JSON false
  // or 0 switch it off. ready reflects only whether an address is set.
  const std::vector<Case> cases = {
      {"", nullptr, R"({"ok":true,"ready":false,"aiEnabled":true})"},
      {"http://x", true, R"({"ok":true,"ready":true,"aiEnabled":true})"},
      {"http://x", false, R"({"ok":true,"ready":true,"aiEnabled":false})"},
      {"http://x", 0, R"({"ok":true,"ready":true,"aiEnabled":false})"},
      {"http://x", "false", R"({"ok":true,"ready":true,"aiEnabled":true})"},
  };
  for (const Case& c : cases) {
    configure(c.server_url, c.ai_enabled);
    EXPECT_EQ(get("/api/ai/status", token_).body, c.body) << c.ai_enabled;
  }
  // None of the cases contacted the service, so the status comes from the settings alone.
  EXPECT_TRUE(service_->received().empty());
}

TEST_F(AiEndpointsTest, DraftingSwitchedOffIsRefusedBeforeTheCaseLookup) {
  configure(service_->base_url(), false);
  // The case id does not exist and the image has the wrong type, yet the switched-off setting is
  // checked first: the answer is 403, with no outgoing call and no audit row.
  Answer answer = generate({{"caseId", "c_000000000000"}, {"image", 42}});
  EXPECT_EQ(answer.status, 403);
  EXPECT_EQ(answer.error(), "模型能力已在设置中关闭");
  EXPECT_TRUE(service_->received().empty());
  EXPECT_TRUE(audit_rows("ai.generate").empty());
}

TEST_F(AiEndpointsTest, ACaseOutsideTheCallersInstitutionIsNotFound) {
  std::string other = make_tenant("B02");
  make_user("handler_b", "handler", other);
  Json foreign = create_case(sign_in("handler_b"), "ZC-B-1");
  // Another institution's case and an id that exists nowhere get the same 404, so the answer does
  // not tell them apart.
  for (const std::string& case_id : {foreign["id"].get<std::string>(), std::string("c_missing")}) {
    Answer answer = generate({{"caseId", case_id}});
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(answer.error(), "案件不存在");
  }
  EXPECT_TRUE(service_->received().empty());
}

TEST_F(AiEndpointsTest, WithoutAnHttpAddressNothingIsSent) {
  // Empty, null, an ftp address and an address with no scheme are each refused the same way before
  // anything is sent.
  for (const Json& address : {Json(""), Json(nullptr), Json("ftp://127.0.0.1:" +
                                                              std::to_string(service_->port())),
                              Json("127.0.0.1:" + std::to_string(service_->port()))}) {
    configure(address);
    Answer answer = generate({{"purpose", "complaint"}});
    EXPECT_EQ(answer.status, 400) << address;
    EXPECT_EQ(answer.error(), "尚未配置模型服务地址，请在系统设置中填写");
  }
  EXPECT_TRUE(service_->received().empty());
}

TEST_F(AiEndpointsTest, ImageChecks) {
  const std::string prefix = "data:image/png;base64,";
  // exact has MAX_IMAGE_CHARS characters. wide has as many characters, the last two of them
  // three-byte ones, so it is four bytes longer yet still accepted.
  std::string exact = prefix + std::string(MAX_IMAGE_CHARS - prefix.size(), 'A');
  // Counted in characters, not bytes: 3-byte characters make it longer in bytes only.
  std::string wide = prefix + std::string(MAX_IMAGE_CHARS - prefix.size() - 2, 'A') + "图片";
  struct Case {
    Json image;
    int status;
    std::string error;
  };
  // Any data:image/ prefix passes, even SVG or a prefix without base64. The prefix is
  // case-sensitive. false and the empty string mean no image, while numbers and objects are
  // refused.
  const std::vector<Case> cases = {
      {"data:image/svg+xml;base64,PHN2Zy8+", 200, ""},
      {"data:image/x-anything,", 200, ""},
      {false, 200, ""},
      {"", 200, ""},
      {exact, 200, ""},
      {wide, 200, ""},
      {exact + "A", 400, "图片过大（请压缩到 10MB 以内）"},
      {"data:application/pdf;base64,JVBE", 400, "图片格式无效，请上传 PNG/JPG 图片"},
      {"DATA:IMAGE/PNG;base64,AA", 400, "图片格式无效，请上传 PNG/JPG 图片"},
      {42, 400, "图片格式无效，请上传 PNG/JPG 图片"},
      {Json{{"url", "data:image/png;base64,AA"}}, 400, "图片格式无效，请上传 PNG/JPG 图片"},
  };
  // Each accepted case makes exactly one chat, so bodies[i] belongs to the i-th accepted case:
  // index 2 is false, 3 is the empty string, 4 is exact.
  std::size_t sent = 0;
  for (const Case& c : cases) {
    Answer answer = generate({{"purpose", "doc_reading"}, {"image", c.image}});
    // Long images are cut to 40 characters so that a failure message stays readable.
    std::string shown = c.image.is_string() ? c.image.get<std::string>().substr(0, 40) : c.image.dump();
    EXPECT_EQ(answer.status, c.status) << shown;
    EXPECT_EQ(answer.error(), c.error) << shown;
    if (c.status == 200) ++sent;
  }
  auto bodies = service_->chat_bodies();
  ASSERT_EQ(bodies.size(), sent);
  // The exact-size image arrives unchanged as the second content part.
  Json content = Json::parse(bodies[4])["messages"][1]["content"];
  EXPECT_EQ(content[1]["image_url"]["url"], exact);
  // A false or empty image is text mode.
  EXPECT_TRUE(Json::parse(bodies[2])["messages"][1]["content"].is_string());
  EXPECT_TRUE(Json::parse(bodies[3])["messages"][1]["content"].is_string());
}

TEST_F(AiEndpointsTest, EachFailedCallBecomesA502WithItsMessage) {
  // The message comes from error, or from detail when error is empty. A JSON object with neither
  // gives the HTTP reason phrase, and any other body gives HTTP and the code. An invalid byte in
  // the message becomes U+FFFD. A 200 reply that is not JSON, or has no usable content, gets its
  // own message, and so does the reply flagged true.
  const std::vector<std::pair<Reply, std::string>> cases = {
      {Reply{500, R"({"error":"模型过载"})"}, "模型过载"},
      {Reply{400, R"({"detail":"参数错误"})"}, "参数错误"},
      {Reply{500, R"({"error":"","detail":"备用说明"})"}, "备用说明"},
      {Reply{503, R"({"message":"x"})"}, "HTTP Error 503: Service Unavailable"},
      {Reply{500, "Internal failure", "text/plain"}, "HTTP 500"},
      {Reply{502, ""}, "HTTP 502"},
      {Reply{500, R"(["error"])"}, "HTTP 500"},
      {Reply{500, "{\"error\":\"\xe5\x9d\x8f\xff\"}"}, "坏\uFFFD"},
      {Reply{200, "<html>ok</html>", "text/html"}, "服务器返回了非法响应"},
      {Reply{200, "{}"}, "模型未返回内容"},
      {Reply{200, ""}, "模型未返回内容"},
      {Reply{200, R"({"content":""})"}, "模型未返回内容"},
      {Reply{200, R"({"content":null})"}, "模型未返回内容"},
      {Reply{200, R"(["content"])"}, "模型未返回内容"},
      {Reply{200, R"({"content":"x"})", "application/json", true},
       "无法连接服务器（读取响应失败或超时）"},
  };
  for (const auto& [reply, message] : cases) {
    service_->set_chat_reply(reply);
    Answer answer = generate({{"purpose", "complaint"}});
    EXPECT_EQ(answer.status, 502) << reply.body;
    EXPECT_EQ(answer.error(), "模型调用失败：" + message) << reply.body;
  }
  // No failed call leaves an audit row.
  EXPECT_TRUE(audit_rows("ai.generate").empty());
}

TEST_F(AiEndpointsTest, ADraftAnswersContentAndPurposeAndIsAuditedOnce) {
  Json record = create_case(token_, "ZC-A-1", {{"paidAmount", 386000}, {"claimNo", ""}});
  service_->set_chat_reply(FakeModelService::draft("民事起诉状正文"));
  // An unknown purpose is echoed back and audited as given, while the prompt opens with the same
  // task line as the default case_analysis purpose. The empty model is left out of the request
  // body.
  Answer answer = generate({{"purpose", "made_up"}, {"caseId", record["id"]}, {"model", ""}});
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"ok":true,"content":"民事起诉状正文","purpose":"made_up"})");

  Json body = Json::parse(service_->chat_bodies().at(0));
  EXPECT_EQ(body.size(), 1u) << "an empty model is not sent";
  std::string prompt = sent_prompt();
  EXPECT_TRUE(prompt.starts_with("任务：生成《案情分析与追偿策略》。\n\n案件信息：\n- 案件编号：ZC-A-1\n"))
      << prompt;
  // The paid amount 386000 is written as 386000.0, and the repaid total is 0 when there are no
  // payments. With an empty claimNo, the label checked next is absent.
  EXPECT_NE(prompt.find("\n- 赔付金额：386000.0\n"), std::string::npos) << prompt;
  EXPECT_NE(prompt.find("\n- 已回款：0\n"), std::string::npos) << prompt;
  EXPECT_EQ(prompt.find("赔案号"), std::string::npos) << prompt;

  Json rows = audit_rows("ai.generate");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["entity"], "case");
  EXPECT_EQ(rows[0]["entity_id"], record["id"]);
  EXPECT_EQ(rows[0]["detail"], "purpose=made_up");
  EXPECT_EQ(rows[0]["tenant_id"], tenant_);
}

TEST_F(AiEndpointsTest, WithoutPurposeOrCaseItDraftsTheTemplateAndPassesTheModel) {
  // The instruction is trimmed of both ideographic and ASCII spaces before it is appended.
  Answer answer = generate({{"model", "qwen-max"}, {"instruction", "\u3000 简要 \u3000"}});
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.json["purpose"], "case_analysis");
  Json body = Json::parse(service_->chat_bodies().at(0));
  EXPECT_EQ(body["model"], "qwen-max");
  // With no case, the case block is a single template line, and the audit row has an empty
  // entity_id.
  EXPECT_EQ(sent_prompt(),
            "任务：生成《案情分析与追偿策略》。\n\n案件信息：\n"
            "（未选择具体案件，请给出通用模板，并在占位处标注【待填】）\n"
            "\n补充要求：简要\n\n请输出完整、结构化的中文文书/分析。");
  Json row = last_audit("ai.generate");
  EXPECT_EQ(row["entity_id"], "");
  EXPECT_EQ(row["detail"], "purpose=case_analysis");
}

TEST_F(AiEndpointsTest, WhatMustStayHomeNeverReachesTheService) {
  // A fixed clock makes the record timestamps known, so their text can be searched for in the sent
  // body.
  clock::set_fixed_local("2024-05-06 07:08:09");
  Json record = create_case(
      token_, "ZC-SECRET",
      {{"claimNo", "CL-1"}, {"insuredPhone", "13911112222"}, {"defendantPhone", "13733334444"},
       {"owner", "经办人甲乙"}, {"nextAction", "秘密下一步"}, {"nextDate", "2031-07-19"},
       {"defendant", "某运输公司"}, {"memo", "备注\n第二行"}, {"paidAmount", 500000}});
  std::string id = record["id"];
  Scope scope = tenant_;
  Json payment = store().add_payment(id, {{"date", "2025-01-05"}, {"amount", 7654.25},
                                          {"method", "执行到位"}, {"note", "回款备注丙丁"}},
                                     scope, "handler_a");
  Json old_follow;
  // There are seven follow-ups, on 1 to 7 February, so the two oldest fall outside the latest
  // five. The first is kept so its id can be checked.
  for (int day = 1; day <= 7; ++day) {
    Json follow = store().add_follow_up(
        id,
        {{"date", "2025-02-0" + std::to_string(day)}, {"way", "电话"},
         {"content", "跟进内容" + std::to_string(day)}, {"nextPlan", "跟进计划戊己"},
         {"operator", "操作员庚辛"}},
        scope, "handler_a");
    if (day == 1) old_follow = follow;
  }
  Json expense = store().add_expense(id, {{"date", "2025-03-01"}, {"type", "鉴定费"},
                                          {"amount", 9876.5}, {"note", "费用备注壬癸"}},
                                     scope, "handler_a");
  Json attachment = store().add_attachment(id, "附件秘密.pdf", "/nowhere/x.pdf", 10,
                                           "application/pdf", scope, "handler_a");
  Json full = store().get_case(id, scope);

  Answer answer = generate({{"purpose", "complaint"}, {"caseId", id},
                            {"image", "data:image/png;base64,AA=="}});
  ASSERT_EQ(answer.status, 200) << answer.body;
  // sent is the raw JSON of the request, so the memo's newline appears escaped in the search
  // below.
  std::string sent = service_->chat_bodies().at(0);

  // What is sent: the facts, the payment and the latest five follow-ups.
  for (const char* wanted : {"ZC-SECRET", "CL-1", "某运输公司", "备注\\n第二行", "7654.25",
                             "2025-01-05", "执行到位", "跟进内容3", "跟进内容7"}) {
    EXPECT_NE(sent.find(wanted), std::string::npos) << wanted;
  }
  // Left out: phones, owner and next steps, the payment note, follow-up plans and operators, the
  // two oldest follow-ups, every expense and attachment, timestamps, the tenant, all ids, the
  // creator, and some field names.
  std::vector<std::string> secrets = {
      "13911112222", "13733334444", "经办人甲乙", "秘密下一步", "2031-07-19", "回款备注丙丁",
      "跟进计划戊己", "操作员庚辛", "跟进内容1", "跟进内容2", "2025-02-01", "2025-02-02",
      "鉴定费", "9876.5", "费用备注壬癸", "附件秘密.pdf", "2024-05-06T07:08:09", tenant_, id,
      payment["id"], old_follow["id"], expense["id"], attachment["id"], "insuredPhone",
      "nextPlan", "expenseSum", "rate", full["createdBy"].get<std::string>()};
  for (const std::string& secret : secrets) {
    EXPECT_EQ(sent.find(secret), std::string::npos) << secret;
  }
}

TEST_F(AiEndpointsTest, DraftsWaitingOnASlowServiceHoldOnlyTheirOwnThreads) {
  Json record = create_case(token_, "ZC-SLOW");
  // From here on, the service holds each chat unanswered until release_chats.
  service_->hold_chats();
  std::vector<std::future<Answer>> drafts;
  // Declared after the drafts so that a failed assertion releases them before waiting on them.
  struct ReleaseOnExit {
    // A std::async future waits for its task when destroyed, so drafts left held would block the
    // test for good.
    FakeModelService& service;
    ~ReleaseOnExit() { service.release_chats(); }
  } release_on_exit{*service_};
  for (int i = 0; i < 3; ++i) {
    drafts.push_back(std::async(std::launch::async, [this, i] {
      return generate({{"purpose", "complaint"}, {"instruction", std::to_string(i)}});
    }));
  }
  // Polls every 10 ms, for up to 30 seconds, until all three drafts are held.
  for (int wait = 0; wait < 3000 && service_->held() < 3; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(service_->held(), 3u);

  // Reads, a write, the status endpoints and the open endpoints all answer meanwhile.
  EXPECT_EQ(get("/api/me", token_).status, 200);
  EXPECT_EQ(get("/api/cases", token_).status, 200);
  EXPECT_EQ(get("/api/cases/" + record["id"].get<std::string>(), token_).status, 200);
  EXPECT_EQ(put("/api/cases/" + record["id"].get<std::string>(), {{"memo", "并行修改"}}, token_).status,
            200);
  EXPECT_EQ(get("/api/dashboard", token_).status, 200);
  EXPECT_EQ(get("/api/ai/status", token_).status, 200);
  // The ping still gets through while three chats are held, so status checks do not queue behind
  // drafts.
  EXPECT_EQ(get("/api/server/status", token_).json["online"], true);
  EXPECT_EQ(get("/api/meta").status, 200);
  EXPECT_EQ(service_->held(), 3u) << "the drafts were still waiting";
  for (auto& draft : drafts) {
    // A zero wait checks that each draft is still pending, without blocking.
    EXPECT_EQ(draft.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  }

  service_->release_chats();
  // Once released, every draft succeeds and each leaves its own audit row.
  for (auto& draft : drafts) EXPECT_EQ(draft.get().status, 200);
  EXPECT_EQ(audit_rows("ai.generate").size(), 3u);
}

}  // namespace
}  // namespace qelvan::api::testing
