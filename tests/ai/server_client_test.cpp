// The client of the model service: address splitting, UTF-8 repair, the wire form of its
// requests, the health check, time-outs and certificate checking.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cctype>
#include <set>

#include "app/platform/server_client.hpp"
#include "fake_model_service.hpp"

namespace qelvan::ai {
namespace {

using qelvan::testing::FakeModelService;
using qelvan::testing::Reply;

TEST(SplitServiceUrl, AcceptsHttpAndHttpsAddresses) {
  struct Case {
    std::string url;
    bool tls;
    std::string host;
    int port;
    std::string path;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:8000", false, "127.0.0.1", 8000, ""},
      {"https://models.example.com", true, "models.example.com", 443, ""},
      {"HTTP://Host", false, "Host", 80, ""},
      {"http://host:9/prefix/v", false, "host", 9, "/prefix/v"},
      {"http://[::1]:7000", false, "::1", 7000, ""},
      {"http://host?x=1", false, "host", 80, "/?x=1"},
  };
  for (const Case& c : cases) {
    auto parts = split_service_url(c.url);
    ASSERT_TRUE(parts) << c.url;
    EXPECT_EQ(parts->tls, c.tls) << c.url;
    EXPECT_EQ(parts->host, c.host) << c.url;
    EXPECT_EQ(parts->port, c.port) << c.url;
    EXPECT_EQ(parts->path, c.path) << c.url;
  }
}

// Each address here yields an empty optional. They cover a missing or non-http scheme, an empty
// host, an empty, zero, out-of-range (70000) or non-numeric port, user info, a space in the host,
// a broken separator and an unclosed IPv6 bracket.
TEST(SplitServiceUrl, RefusesWhatIsNoHttpAddress) {
  for (const char* url : {"", "127.0.0.1:8000", "ftp://host", "file:///etc/passwd", "http://",
                          "http://:80", "http://host:", "http://host:0", "http://host:70000",
                          "http://host:8x", "http://user:pw@host", "http://ho st", "http//host",
                          "http://[::1"}) {
    EXPECT_FALSE(split_service_url(url)) << url;
  }
}

// A cut-off multi-byte character becomes one U+FFFD, whether at the end or before ASCII. An
// overlong pair gives two, a surrogate three and a code above U+10FFFF four: one per byte that
// cannot start or continue a valid character. A valid four-byte character is kept as is.
TEST(RepairUtf8, ReplacesEachInvalidSequence) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"草稿 ok", "草稿 ok"},
      {"a\xff" "b", "a\uFFFD" "b"},
      {"\xe8\x8d", "\uFFFD"},                      // a cut-off character: one replacement
      {"\xe8\x8d" "x", "\uFFFD" "x"},
      {"\xc0\xaf", "\uFFFD\uFFFD"},                // overlong form
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},      // a surrogate
      {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xf0\x9f\x98\x80", "\U0001F600"},
  };
  for (const auto& [bytes, expected] : cases) EXPECT_EQ(repair_utf8(bytes), expected);
}

//! Header names a request may carry besides the two of its own: the transport's, and those
//! the test server adds for its handlers.
bool transport_header(const std::string& name) {
  // The set holds lowercase names; the loop below lowers the incoming name, because header name
  // case is not fixed.
  static const std::set<std::string> names = {"host", "content-length", "connection",
                                              "user-agent", "remote_addr", "remote_port",
                                              "local_addr", "local_port"};
  std::string lower;
  for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return names.count(lower) > 0;
}

// Three requests arrive in order. Chat without a model omits the "model" key, chat with one
// appends it after messages, and ping is a GET with an empty body. Bodies are compared byte for
// byte: compact JSON with raw, unescaped UTF-8. Every request, the GET included, carries exactly
// one Content-Type and one Accept, both application/json; any other header must be a transport
// one.
TEST(ModelServiceClient, ChatSendsRawUtf8AndOnlyTheTwoJsonHeaders) {
  FakeModelService service;
  Json messages = Json::array({{{"role", "user"}, {"content", "起诉状"}}});
  EXPECT_EQ(ai_chat(service.base_url(), messages, ""), "草稿正文");
  EXPECT_EQ(ai_chat(service.base_url(), messages, "qwen-max"), "草稿正文");
  EXPECT_TRUE(ping(service.base_url()));

  auto received = service.received();
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0].method, "POST");
  EXPECT_EQ(received[0].path, "/api/v1/ai/chat");
  EXPECT_EQ(received[0].body, R"({"messages":[{"role":"user","content":"起诉状"}]})");
  EXPECT_EQ(received[1].body,
            R"({"messages":[{"role":"user","content":"起诉状"}],"model":"qwen-max"})");
  EXPECT_EQ(received[2].method, "GET");
  EXPECT_EQ(received[2].path, "/api/v1/ping");
  EXPECT_EQ(received[2].body, "");
  for (const auto& request : received) {
    EXPECT_EQ(request.headers.count("Content-Type"), 1u);
    EXPECT_EQ(request.headers.count("Accept"), 1u);
    for (const auto& [name, value] : request.headers) {
      if (name == "Content-Type" || name == "Accept") {
        EXPECT_EQ(value, "application/json") << name;
      } else {
        EXPECT_TRUE(transport_header(name)) << name << ": " << value;
      }
    }
  }
}

// The base address's path is put before the endpoint path. The ping still returns false even
// though the request reached the service.
TEST(ModelServiceClient, BaseAddressWithAPathKeepsIt) {
  FakeModelService service;
  EXPECT_FALSE(ping(service.base_url() + "/prefix"));
  ASSERT_EQ(service.received().size(), 1u);
  EXPECT_EQ(service.received()[0].path, "/prefix/api/v1/ping");
}

// Everything after '#' is dropped before the request is sent, while a query is kept. So
// "#token=secret" pings the root path, "/#/secret" reaches the normal chat path and
// "/prefix#secret/x" keeps only "/prefix".
TEST(ModelServiceClient, TheAddressFragmentIsNeverSent) {
  FakeModelService service;
  Json messages = Json::array({{{"role", "user"}, {"content", "起诉状"}}});
  EXPECT_TRUE(ping(service.base_url() + "#token=secret"));
  EXPECT_EQ(ai_chat(service.base_url() + "/#/secret", messages), "草稿正文");
  EXPECT_FALSE(ping(service.base_url() + "/prefix#secret/x"));
  auto received = service.received();
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0].path, "/api/v1/ping");
  EXPECT_EQ(received[1].path, "/api/v1/ai/chat");
  EXPECT_EQ(received[2].path, "/prefix/api/v1/ping");
  EXPECT_EQ(split_service_url("http://h/v1?a=1#secret")->path, "/v1?a=1");
  EXPECT_EQ(split_service_url("http://h#secret")->path, "");
}

// Non-string content is returned as its JSON text (42 gives "42"). String content is
// UTF-8-repaired, so the 0xff byte becomes U+FFFD after the valid character.
TEST(ModelServiceClient, ContentOfAnotherTypeIsItsText) {
  FakeModelService service;
  service.set_chat_reply(Reply{200, R"({"content":42})"});
  EXPECT_EQ(ai_chat(service.base_url(), Json::array()), "42");
  service.set_chat_reply(Reply{200, "{\"content\":\"\xe5\x86\x99\xff\"}"});
  EXPECT_EQ(ai_chat(service.base_url(), Json::array()), "写\uFFFD");
}

// ping is true only for status 200 with a JSON object whose "ok" is truthy; true and 1 both count.
// false, an empty string, a missing key, a non-object, non-JSON and status 503 all give false.
TEST(ModelServiceClient, PingIsTheTruthOfOk) {
  FakeModelService service;
  const std::vector<std::pair<Reply, bool>> cases = {
      {Reply{200, R"({"ok":true})"}, true},
      {Reply{200, R"({"ok":1,"serverTime":"x"})"}, true},
      {Reply{200, R"({"ok":false})"}, false},
      {Reply{200, R"({"ok":""})"}, false},
      {Reply{200, R"({"serverTime":"x"})"}, false},
      {Reply{200, "{}"}, false},
      {Reply{200, "[true]"}, false},
      {Reply{200, "pong"}, false},
      {Reply{503, R"({"ok":true})"}, false},
      {Reply{200, "", "application/json", true}, false},
  };
  for (const auto& [reply, online] : cases) {
    service.set_ping_reply(reply);
    EXPECT_EQ(ping(service.base_url()), online) << reply.body;
  }
}

TEST(ModelServiceClient, UnreachableAndInvalidAddressesAreServerErrors) {
  // The service lives only inside the inner block, so its port is closed when it is used below.
  // ping turns connection failures and bad addresses into false, while ai_chat throws ServerError.
  int port;
  {
    FakeModelService gone;
    port = gone.port();
  }
  EXPECT_FALSE(ping("http://127.0.0.1:" + std::to_string(port)));
  EXPECT_FALSE(ping("not an address"));
  try {
    ai_chat("http://127.0.0.1:" + std::to_string(port), Json::array());
    FAIL() << "no error";
  } catch (const ServerError& e) {
    EXPECT_EQ(std::string(e.what()), "无法连接服务器（无法建立连接）");
  }
}

// hold_chats keeps the chat reply back, so _request with a time-out of 1 throws the read-failure
// message. release_chats lets the held handler finish before the service is destroyed.
TEST(ModelServiceClient, AReplyLaterThanTheTimeOutIsAServerError) {
  FakeModelService service;
  service.hold_chats();
  try {
    _request(service.base_url() + "/api/v1/ai/chat", "POST", Json::object(), 1);
    FAIL() << "no error";
  } catch (const ServerError& e) {
    EXPECT_EQ(std::string(e.what()), "无法连接服务器（读取响应失败或超时）");
  }
  service.release_chats();
}

//! A self-signed certificate for 127.0.0.1 and its key, made in memory.
struct SelfSigned {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  SelfSigned() {
    // An RSA 2048 key; the certificate's subject CN is 127.0.0.1.
    key = EVP_RSA_gen(2048);
    cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Validity starts 60 seconds in the past and ends an hour ahead, so the certificate is already
    // valid when the handshake runs.
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // Making the issuer name the subject name, and signing with the certificate's own key, yields
    // a self-signed certificate that no system store trusts.
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
  }
  ~SelfSigned() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

// _request throws the certificate-check message and ping returns false. reached stays false, so
// the handler never ran. The server binds any free port, and the loop waits until it is running
// before the client connects.
TEST(ModelServiceClient, HttpsRefusesACertificateTheSystemDoesNotTrust) {
  SelfSigned identity;
  httplib::SSLServer server(identity.cert, identity.key);
  bool reached = false;
  server.Get("/api/v1/ping", [&](const httplib::Request&, httplib::Response& res) {
    reached = true;
    res.set_content(R"({"ok":true})", "application/json");
  });
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));

  std::string base = "https://127.0.0.1:" + std::to_string(port);
  try {
    _request(base + "/api/v1/ping", "GET", std::nullopt, 6);
    ADD_FAILURE() << "an untrusted certificate was accepted";
  } catch (const ServerError& e) {
    EXPECT_EQ(std::string(e.what()), "无法连接服务器（服务器证书校验失败）");
  }
  EXPECT_FALSE(ping(base));
  EXPECT_FALSE(reached);
  server.stop();
  thread.join();
}

}  // namespace
}  // namespace qelvan::ai
