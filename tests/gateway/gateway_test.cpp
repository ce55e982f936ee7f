// qelvan-gateway between the application's own model-service client and a fake
// OpenAI-compatible server: configuration, forwarding both ways, provider errors and time-outs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <tuple>

#include "app/platform/server_client.hpp"
#include "fake_openai_server.hpp"
#include "gateway/forward.hpp"
#include "gateway/gateway_config.hpp"
#include "gateway/gateway_server.hpp"
#include "gateway/request_checks.hpp"

namespace qelvan::gateway {
namespace {

using qelvan::testing::FakeOpenAiServer;

TEST(GatewayConfig, ReadsTheKeysAndDefaults) {
  GatewayConfig config = parse_gateway_config(
      {{"base_url", "http://127.0.0.1:11434/v1//"}, {"model", "qwen2.5:7b"},
       {"api_key_env", "QELVAN_GATEWAY_API_KEY"}});
  EXPECT_EQ(config.base_url, "http://127.0.0.1:11434/v1");
  EXPECT_EQ(config.model, "qwen2.5:7b");
  EXPECT_EQ(config.api_key_env, "QELVAN_GATEWAY_API_KEY");
  EXPECT_EQ(config.listen_host, "127.0.0.1");
  EXPECT_EQ(config.listen_port, 8790);
  EXPECT_EQ(config.timeout, 110);
}

// Each case pairs a rejected object with the start of its ConfigError message; starts_with lets
// the message carry detail after that prefix.
TEST(GatewayConfig, RefusesWhatCannotWork) {
  const std::vector<std::pair<nlohmann::json, std::string>> cases = {
      {nlohmann::json::array(), "the configuration must be a JSON object"},
      {nlohmann::json::object(), "base_url must be an http"},
      {{{"base_url", "localhost:11434"}}, "base_url must be an http"},
      {{{"base_url", "http://h/v1"}, {"api_key", "sk-123"}}, "api_key does not belong in the file"},
      {{{"base_url", "http://h/v1"}, {"api_key_env", "sk-live-123"}}, "api_key_env must be the name"},
      {{{"base_url", "http://h/v1"}, {"timeout", 0}}, "timeout must be between 1 and 3600"},
      {{{"base_url", "http://h/v1"}, {"timeout", "60"}}, "timeout must be an integer"},
      {{{"base_url", "http://h/v1"}, {"listen_port", 70000}}, "listen_port must be between"},
      {{{"base_url", "http://h/v1"}, {"modle", "x"}}, "unknown key: modle"},
  };
  // An exception of any type other than ConfigError is not caught here and fails the test on its
  // own.
  for (const auto& [object, message] : cases) {
    try {
      parse_gateway_config(object);
      // Reached only when parse_gateway_config returned normally for an object that should have
      // been refused.
      ADD_FAILURE() << "accepted " << object;
    } catch (const ConfigError& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with(message)) << e.what();
    }
  }
}

// read_api_key looks up the environment variable whose name is in api_key_env, giving "" when that
// variable is unset or the name is empty.
TEST(GatewayConfig, TheKeyComesFromTheNamedVariable) {
  GatewayConfig config;
  config.api_key_env = "QELVAN_GATEWAY_TEST_KEY";
  ::setenv("QELVAN_GATEWAY_TEST_KEY", "sk-from-env", 1);
  // The third setenv argument of 1 overwrites any value left in the environment by an earlier run.
  EXPECT_EQ(read_api_key(config), "sk-from-env");
  ::unsetenv("QELVAN_GATEWAY_TEST_KEY");
  // After unsetenv the same name yields "", not a leftover value.
  EXPECT_EQ(read_api_key(config), "");
  config.api_key_env = "";
  EXPECT_EQ(read_api_key(config), "");
}

// completion_text reads choices[0].message.content: a string comes back as is, and a list of parts
// is joined from its "text" parts only, skipping the image part, so "甲" and "乙" give "甲乙".
TEST(CompletionText, FirstChoiceTextOrItsTextParts) {
  using Json = nlohmann::ordered_json;
  EXPECT_EQ(completion_text(Json::parse(FakeOpenAiServer::completion("答"))), "答");
  EXPECT_EQ(completion_text(Json::parse(
                R"({"choices":[{"message":{"content":[{"type":"text","text":"甲"},{"type":"image_url"},{"type":"text","text":"乙"}]}}]})")),
            "甲乙");
  // An empty choices list, null content, a choice with "text" instead of "message", a top-level
  // array and an empty object all give "".
  for (const char* empty : {R"({"choices":[]})", R"({"choices":[{"message":{"content":null}}]})",
                            R"({"choices":[{"text":"x"}]})", "[]", "{}"}) {
    EXPECT_EQ(completion_text(Json::parse(empty)), "") << empty;
  }
}

//! The gateway served in-process on a free loopback port, in front of a fake provider.
class GatewayTest : public ::testing::Test {
 protected:
  // Handlers run on the server's threads while the test reads log() on its own, so the logger
  // appends each line under log_mutex_.
  void start(GatewayConfig config, const std::string& api_key = "") {
    config_ = config;
    install_gateway(server_, config, api_key, [this](const std::string& line) {
      std::lock_guard lock(log_mutex_);
      log_ += line + "\n";
    });
    // Binding to any free port before listening makes port_ known before the server thread starts.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // listen_after_bind blocks until stop(), so it runs on thread_ and the test waits below until
    // is_running() turns true.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // stop() makes listen_after_bind return, which is what lets the join finish.
  void TearDown() override {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  // An empty model means the gateway has no default model of its own.
  GatewayConfig provider_config(const std::string& model = "") {
    GatewayConfig config;
    config.base_url = provider_.base_url();
    config.model = model;
    return config;
  }
  std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Only ai::ServerError is turned into its text; a call that succeeds gives "(no error)" and any
  // other exception propagates.
  std::string chat_error(const Json& messages, const std::string& model = "") {
    try {
      ai::ai_chat(address(), messages, model);
    } catch (const ai::ServerError& e) {
      return e.what();
    }
    return "(no error)";
  }
  std::string log() {
    std::lock_guard lock(log_mutex_);
    return log_;
  }

  FakeOpenAiServer provider_;
  GatewayConfig config_;
  // Served in-process by install_gateway; its address comes from port_.
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  // Guards log_, which the gateway's logger writes from server threads.
  std::mutex log_mutex_;
  std::string log_;
};

// One system message and one user message whose content holds a text part and an image part, so
// the gateway counts two messages and one image; the Chinese text and the image data are also what
// the log must never show.
const Json IMAGE_MESSAGES = Json::parse(R"([
  {"role":"system","content":"你是法务助手"},
  {"role":"user","content":[{"type":"text","text":"核验单据 机密内容"},
                            {"type":"image_url","image_url":{"url":"data:image/png;base64,iVBORw0KGgo="}}]}
])");

// Checks forwarding of messages, model and key to the provider, and that the log records shapes
// without contents.
TEST_F(GatewayTest, ForwardsMessagesAndKeyAndAnswersTheContent) {
  start(provider_config("default-model"), "sk-secret-key");
  EXPECT_TRUE(ai::ping(address()));
  // A model named by the caller is forwarded in place of the configured one.
  EXPECT_EQ(ai::ai_chat(address(), IMAGE_MESSAGES, "qwen-vl"), "来自模型的回答");
  // Without a model from the caller the configured "default-model" is sent, as the second recorded
  // call confirms.
  EXPECT_EQ(ai::ai_chat(address(), IMAGE_MESSAGES), "来自模型的回答");

  auto calls = provider_.calls();
  ASSERT_EQ(calls.size(), 2u);
  // The provider path is the base_url path "/v1" followed by "/chat/completions".
  EXPECT_EQ(calls[0].path, "/v1/chat/completions");
  Json first = Json::parse(calls[0].body);
  EXPECT_EQ(first["model"], "qwen-vl");
  // The messages reach the provider unchanged, image part included.
  EXPECT_EQ(first["messages"], IMAGE_MESSAGES);
  EXPECT_EQ(Json::parse(calls[1].body)["model"], "default-model");
  for (const auto& call : calls) {
    auto auth = call.headers.find("Authorization");
    ASSERT_NE(auth, call.headers.end());
    // The key passed to start is sent as a Bearer token on every call.
    EXPECT_EQ(auth->second, "Bearer sk-secret-key");
    EXPECT_EQ(call.headers.find("Content-Type")->second, "application/json");
  }
  // The log names shapes and statuses, never contents or the key.
  std::string lines = log();
  // The log line gives the message count, the image count and the provider's status.
  EXPECT_NE(lines.find("chat messages=2 images=1 -> 200"), std::string::npos) << lines;
  // Neither the key, the user text, the system prompt, the image data nor the answer appears
  // anywhere in the log.
  for (const char* secret : {"sk-secret-key", "机密内容", "法务助手", "iVBORw0KGgo", "来自模型"}) {
    EXPECT_EQ(lines.find(secret), std::string::npos) << secret;
  }
}

// With no key and no model configured, no Authorization header is sent and the body carries only
// messages.
TEST_F(GatewayTest, WithoutKeyOrModelNeitherIsSent) {
  start(provider_config());
  EXPECT_EQ(ai::ai_chat(address(), IMAGE_MESSAGES), "来自模型的回答");
  auto calls = provider_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].headers.count("Authorization"), 0u);
  // dump(-1, ' ', false) gives compact JSON with non-ASCII kept as UTF-8; the body is compared
  // byte for byte, so any extra key such as "model" would fail it.
  EXPECT_EQ(calls[0].body, (Json{{"messages", IMAGE_MESSAGES}}.dump(-1, ' ', false)));
}

// Each case gives the provider's status and body and the text the client sees: the detail comes
// from error.message, a string error or detail, a body without any of these keeps only the status,
// and a 200 reply that is not JSON or has no choices gets its own text.
TEST_F(GatewayTest, ProviderFailuresBecomeTheV1ErrorText) {
  start(provider_config("m"));
  const std::vector<std::tuple<int, std::string, std::string>> cases = {
      {401, R"({"error":{"message":"Incorrect API key provided","type":"invalid_request_error"}})",
       "模型服务商返回错误（HTTP 401）：Incorrect API key provided"},
      {404, R"({"error":"model 'm' not found"})", "模型服务商返回错误（HTTP 404）：model 'm' not found"},
      {422, R"({"detail":"messages: field required"})",
       "模型服务商返回错误（HTTP 422）：messages: field required"},
      {500, "upstream exploded", "模型服务商返回错误（HTTP 500）"},
      {200, "not json", "模型服务商返回了非法响应"},
      {200, R"({"choices":[]})", "模型服务商未返回内容"},
  };
  for (const auto& [status, body, message] : cases) {
    // The same running gateway serves every case; only the fake's reply changes between them.
    provider_.set_reply(status, body);
    EXPECT_EQ(chat_error(IMAGE_MESSAGES), message) << body;
  }
}

// timeout is 1 second and the provider answers after 2500 ms, so the gateway gives up first and
// the text names the configured seconds.
TEST_F(GatewayTest, ASlowProviderIsReportedAsATimeOut) {
  GatewayConfig config = provider_config();
  config.timeout = 1;
  start(config);
  provider_.set_reply(200, FakeOpenAiServer::completion("迟到"), std::chrono::milliseconds(2500));
  EXPECT_EQ(chat_error(IMAGE_MESSAGES), "模型服务商响应超时（1 秒）");
}

// The fake provider is destroyed at the closing brace, before start, so the gateway is given the
// address of a server that is gone.
TEST_F(GatewayTest, AnUnreachableProviderIsReported) {
  GatewayConfig config = provider_config();
  {
    FakeOpenAiServer gone;
    config.base_url = gone.base_url();
  }
  start(config);
  EXPECT_EQ(chat_error(IMAGE_MESSAGES), "无法连接模型服务商（无法建立连接）");
}

// Malformed bodies get 400 with one shared message, a request whose Host names a foreign host gets
// 403, and none of them reaches the provider.
TEST_F(GatewayTest, RefusesBodiesWithoutMessagesAndForeignHostNames) {
  start(provider_config());
  httplib::Client client("127.0.0.1", port_);
  // An empty object, an empty list, a non-list messages value, a top-level array and text that is
  // not JSON are all refused alike.
  for (const char* body : {"{}", R"({"messages":[]})", R"({"messages":"hi"})", "[1]", "nonsense"}) {
    auto res = client.Post("/api/v1/ai/chat", body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << body;
    EXPECT_EQ(Json::parse(res->body)["error"], "请求须为 JSON 对象，并包含非空的 messages 列表");
  }
  auto rebound = client.Get("/api/v1/ping", {{"Host", "attacker.example:8790"}});
  ASSERT_TRUE(rebound);
  EXPECT_EQ(rebound->status, 403);
  EXPECT_TRUE(provider_.calls().empty());
}

// Any Origin header, even "null" or the gateway's own address, and a Sec-Fetch-Site of cross-site
// or same-site in any letter case give 403; a content type other than JSON gives 415; two Host
// headers give 400.
TEST_F(GatewayTest, RequestsOfWebPagesAndBodiesNotDeclaredJsonReachNoProvider) {
  start(provider_config(), "sk-secret-key");
  httplib::Client client("127.0.0.1", port_);
  const std::string body = R"({"messages":[{"role":"user","content":"hi"}]})";
  const std::string json = "application/json";
  struct Case {
    const char* name;
    httplib::Headers headers;
    std::string content_type;
    int status;
    std::string error;
  };
  // Each case names the request, its extra headers, its content type, and the status and error
  // text expected back.
  const std::vector<Case> refused = {
      {"simple cross-site post", {{"Origin", "http://evil.example"}}, "text/plain", 403,
       MSG_FROM_WEB_PAGE},
      {"json with a foreign origin", {{"Origin", "http://evil.example"}}, json, 403,
       MSG_FROM_WEB_PAGE},
      {"opaque origin", {{"Origin", "null"}}, json, 403, MSG_FROM_WEB_PAGE},
      {"our own origin still is a page", {{"Origin", address()}}, json, 403, MSG_FROM_WEB_PAGE},
      {"fetch metadata cross-site", {{"Sec-Fetch-Site", "cross-site"}}, json, 403,
       MSG_FROM_WEB_PAGE},
      {"fetch metadata same-site", {{"Sec-Fetch-Site", "Same-Site"}}, json, 403,
       MSG_FROM_WEB_PAGE},
      {"text/plain without origin", {}, "text/plain", 415, MSG_NOT_JSON},
      {"form body", {}, "application/x-www-form-urlencoded", 415, MSG_NOT_JSON},
      {"json-looking subtype", {}, "application/jsonx", 415, MSG_NOT_JSON},
      {"second host header", {{"Host", "127.0.0.1"}, {"Host", "evil.example"}}, json, 400,
       MSG_DUPLICATE_HOST},
  };
  for (const Case& c : refused) {
    auto res = client.Post("/api/v1/ai/chat", c.headers, body, c.content_type);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name;
    EXPECT_EQ(Json::parse(res->body, nullptr, false).value("error", ""), c.error) << c.name;
  }
  // The Origin check also covers ping, not just chat.
  auto ping = client.Get("/api/v1/ping", {{"Origin", "http://evil.example"}});
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->status, 403);
  EXPECT_TRUE(provider_.calls().empty());
  // A refusal is logged with its status, like a forwarded call.
  EXPECT_NE(log().find("request refused -> 403"), std::string::npos);

  // The program's own requests carry neither header; a browser's own navigation says none.
  const std::vector<Case> accepted = {
      {"fetch metadata none", {{"Sec-Fetch-Site", "none"}}, json, 200, ""},
      {"fetch metadata same-origin", {{"Sec-Fetch-Site", "same-origin"}}, json, 200, ""},
      {"host name in capitals", {{"Host", "LOCALHOST:" + std::to_string(port_)}}, json, 200, ""},
      {"json with a charset", {}, "Application/JSON; charset=utf-8", 200, ""},
  };
  // Sec-Fetch-Site none and same-origin pass, the Host name is compared without regard to case,
  // and the content type matches ignoring case and parameters such as charset.
  for (const Case& c : accepted) {
    auto res = client.Post("/api/v1/ai/chat", c.headers, body, c.content_type);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, 200) << c.name << " " << res->body;
  }
  // Each accepted request reached the provider exactly once, and every refused one never did.
  EXPECT_EQ(provider_.calls().size(), accepted.size());
}

}  // namespace
}  // namespace qelvan::gateway
