// The team listener seen from a colleague's PC (the office namespace): the certificate and its
// fingerprint, TLS only and only strong, plain HTTP pointed to https, the subnet rule, the Host
// and Origin rules with the security headers, the first-run hint kept off the network.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>

#include "app/platform/files.hpp"
#include "app/store/seed.hpp"
#include "lan_fixture.hpp"

namespace qelvan::api::testing {
namespace {

using qelvan::testing::office_connect;
using qelvan::testing::TlsOptions;
using qelvan::testing::TlsReply;
using qelvan::testing::tls_exchange;

//! Reads what the server sends until it closes or `timeout_ms` pass without a byte.
std::string read_until_closed(int fd, int timeout_ms = 3000) {
  // Milliseconds split into seconds and microseconds: 3000 gives {3, 0} and 1500 gives {1,
  // 500000}.
  timeval timeout{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string got;
  char buffer[4096];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) got.append(buffer, n);
  return got;
}

// Signs in a super_admin over loopback; the admin_ token reads /api/lan and changes settings.
class LanListenerTest : public LanTest {
 protected:
  void SetUp() override {
    LanTest::SetUp();
    // Once the base fixture has skipped, making users would run against a fixture that was never
    // set up.
    if (IsSkipped()) return;
    make_user("boss", "super_admin", std::nullopt);
    admin_ = sign_in("boss");
  }
  Json lan() { return get("/api/lan", admin_).json; }
  // The listener's address with a trailing slash, in the form it appears in the urls list.
  std::string url() const { return "https://" + lan_host() + "/"; }

  std::string admin_;
};

TEST_F(LanListenerTest, TheFingerprintShownIsTheCertificateServedAndItVerifiesForTheAddress) {
  Json shown = lan();
  ASSERT_EQ(shown["enabled"], true);
  ASSERT_EQ(shown["running"], true);
  EXPECT_EQ(shown["certificate"], "generated");
  EXPECT_FALSE(shown["certificateExpires"].get<std::string>().empty());
  std::vector<std::string> urls = shown["urls"];
  EXPECT_NE(std::find(urls.begin(), urls.end(), url()), urls.end()) << shown.dump();
  std::string fingerprint = shown["fingerprint"];
  // Thirty-two upper-case hex pairs joined by colons, which is 32 bytes.
  EXPECT_TRUE(std::regex_match(fingerprint, std::regex("([0-9A-F]{2}:){31}[0-9A-F]{2}")));

  // A colleague's browser that trusts exactly this certificate accepts it for the address.
  std::string cert_file = layout().root + "/tls/lan-cert.pem";
  TlsOptions options;
  // The client trusts this one certificate file only and checks its name against the server
  // address.
  options.trusted_pem = files::read_all(cert_file);
  options.verify_host = net().server_ip;
  TlsReply reply = tls_exchange(options, net().server_ip, lan_port(),
                                qelvan::testing::http_request("GET", "/api/meta", lan_host(), {}));
  ASSERT_TRUE(reply.handshake);
  EXPECT_TRUE(reply.verified);
  EXPECT_EQ(reply.fingerprint, fingerprint);
  EXPECT_EQ(reply.status, 200);
  // ...and not for a name it was not made for.
  options.verify_host = "10.9.9.9";
  EXPECT_FALSE(tls_exchange(options, net().server_ip, lan_port(),
                            qelvan::testing::http_request("GET", "/", lan_host(), {}))
                   .verified);

  // The key is the owner's alone.
  struct stat info {};
  ASSERT_EQ(::stat((layout().root + "/tls/lan-key.pem").c_str(), &info), 0);
  // The permission bits are masked with 0777, so only owner read and write remain.
  EXPECT_EQ(info.st_mode & 0777, 0600);

  // Moving to another port keeps the certificate: colleagues trust it once.
  int other_port = lan_port() + 1;
  // The port is moved through the settings API, and lan_port_ is updated so that lan() links and
  // over_tls reach the new port.
  post("/api/settings", {{"lanPort", other_port}}, admin_);
  lan_port_ = other_port;
  Json moved = lan();
  ASSERT_EQ(moved["running"], true) << moved.dump();
  EXPECT_EQ(moved["fingerprint"], fingerprint);
  EXPECT_EQ(over_tls("GET", "/api/meta").fingerprint, fingerprint);
}

TEST_F(LanListenerTest, OnlyTls12OrNewerWithStrongCiphersIsAccepted) {
  struct Case {
    const char* what;
    int max_version;
    const char* ciphers;
    bool accepted;
  };
  // A max_version of 0 leaves the client uncapped so it reaches TLS 1.3, and an empty cipher
  // string keeps the client's default list.
  const Case cases[] = {
      {"TLS 1.3", 0, "", true},
      {"TLS 1.2, forward-secret AEAD", TLS1_2_VERSION, "", true},
      {"TLS 1.1", TLS1_1_VERSION, "", false},
      {"TLS 1.0", TLS1_VERSION, "", false},
      {"TLS 1.2, CBC without forward secrecy", TLS1_2_VERSION, "AES128-SHA:AES256-SHA", false},
      {"TLS 1.2, 3DES", TLS1_2_VERSION, "DES-CBC3-SHA", false},
      {"TLS 1.2, ECDHE with CBC-SHA1", TLS1_2_VERSION, "ECDHE-RSA-AES128-SHA:ECDHE-ECDSA-AES128-SHA",
       false},
  };
  for (const Case& c : cases) {
    TlsOptions options;
    options.max_version = c.max_version;
    options.ciphers = c.ciphers;
    // Security level 0 lets the client offer old versions and weak suites, so any refusal must
    // come from the server.
    options.security_level = 0;
    TlsReply reply = tls_exchange(options, net().server_ip, lan_port(),
                                  qelvan::testing::http_request("GET", "/api/meta", lan_host(), {}));
    // The negotiated protocol goes into the message, so an unexpected handshake shows what was
    // agreed.
    EXPECT_EQ(reply.handshake, c.accepted) << c.what << " " << reply.protocol;
    if (c.accepted) EXPECT_EQ(reply.status, 200) << c.what;
  }
}

TEST_F(LanListenerTest, PlainHttpGetsOnlyAPagePointingToHttps) {
  // A plain GET and a plain POST of a valid sign-in; Content-Length 43 covers the 41-byte JSON
  // plus its two trailing spaces.
  for (std::string request :
       {"GET / HTTP/1.1\r\nHost: " + lan_host() + "\r\n\r\n",
        "POST /api/login HTTP/1.1\r\nHost: " + lan_host() +
            "\r\nContent-Type: application/json\r\nContent-Length: 43\r\n\r\n"
            "{\"username\":\"boss\",\"password\":\"api-test\"}  "}) {
    int fd = office_connect(net().client_ip, net().server_ip, lan_port());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    std::string answer = read_until_closed(fd);
    ::close(fd);
    // Each gets a 400 that closes the connection and links to the https address, never an API
    // answer.
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 ")) << answer;
    EXPECT_NE(answer.find("Connection: close"), std::string::npos);
    EXPECT_NE(answer.find("<a href=\"" + url() + "\">"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("\"ok\""), std::string::npos) << "no API answer over plain HTTP";
  }
  // No session appears, so the sign-in body was never processed.
  EXPECT_TRUE(lan()["sessions"].empty());
}

TEST_F(LanListenerTest, AnAddressOutsideTheAllowedSubnetsIsRefusedBeforeTls) {
  // Only other_ip as a /32 is allowed, which leaves client_ip outside every allowed subnet.
  configure({{"lan_subnets", {net().other_ip + "/32"}}});
  ASSERT_TRUE(state().lan.status().running);

  // The refused address gets no byte of TLS: the connection is closed before the handshake.
  int fd = office_connect(net().client_ip, net().server_ip, lan_port());
  ASSERT_GE(fd, 0);
  // A few bytes are sent before any reply; a refused address gets nothing back before the close.
  std::string hello = "\x16\x03\x01\x00\x05hello";
  ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
  EXPECT_EQ(read_until_closed(fd), "");
  ::close(fd);
  // A full TLS attempt from client_ip fails too, while the allowed other_ip gets a normal answer.
  EXPECT_FALSE(over_tls("GET", "/api/meta", "", {}, "", net().client_ip).handshake);

  TlsReply allowed = over_tls("GET", "/api/meta", "", {}, "", net().other_ip);
  EXPECT_TRUE(allowed.handshake);
  EXPECT_EQ(allowed.status, 200);
  std::string log = log_text();
  // The refusal is logged with the address it came from, and the per-test sink captures it.
  EXPECT_NE(log.find("局域网连接被拒绝：来自 " + net().client_ip + "，不在允许的网段内"),
            std::string::npos)
      << log;
}

TEST_F(LanListenerTest, HostAndOriginMustBeTheListenersOwnAndEveryAnswerCarriesTheHeaders) {
  struct Case {
    const char* what;
    std::string host;
    httplib::Headers headers;
    int status;
  };
  std::string own = "https://" + lan_host();
  // Only the listener's own host with an https Origin of that host passes; the http scheme,
  // foreign or loopback hosts, another port and a cross-site fetch all get 403.
  const Case cases[] = {
      {"own host, no origin", lan_host(), {}, 200},
      {"own origin", lan_host(), {{"Origin", own}}, 200},
      {"foreign origin", lan_host(), {{"Origin", "https://evil.example"}}, 403},
      {"own address over http", lan_host(), {{"Origin", "http://" + lan_host()}}, 403},
      {"cross-site fetch", lan_host(), {{"Sec-Fetch-Site", "cross-site"}}, 403},
      {"foreign host", "evil.example:" + std::to_string(lan_port()), {}, 403},
      {"loopback host", "127.0.0.1:" + std::to_string(lan_port()), {}, 403},
      {"own address, other port", net().server_ip + ":1", {}, 403},
  };
  for (const Case& c : cases) {
    // Empty options send from the default client address without checking the certificate, so each
    // case tests the Host and Origin rules alone.
    TlsReply reply = tls_exchange({}, net().server_ip, lan_port(),
                                  qelvan::testing::http_request("GET", "/api/meta", c.host, c.headers));
    EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body;
    // The security headers are checked on every answer, the 403s included.
    EXPECT_NE(reply.header("Content-Security-Policy").find("script-src 'self'"), std::string::npos)
        << c.what;
    EXPECT_EQ(reply.header("Content-Security-Policy").find("unsafe-eval"), std::string::npos);
    EXPECT_EQ(reply.header("X-Content-Type-Options"), "nosniff") << c.what;
    EXPECT_EQ(reply.header("Referrer-Policy"), "no-referrer") << c.what;
    EXPECT_EQ(reply.header("X-Frame-Options"), "DENY") << c.what;
    EXPECT_TRUE(reply.header("Strict-Transport-Security").starts_with("max-age=")) << c.what;
  }
  // Unknown paths and the page itself carry them too; the loopback answers stay as they were.
  EXPECT_EQ(over_tls("GET", "/nothing-here").header("X-Frame-Options"), "DENY");
  TlsReply page = over_tls("GET", "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_FALSE(page.header("Content-Security-Policy").empty());
  // A loopback answer has no Content-Security-Policy, so these headers come from the network
  // listener alone.
  EXPECT_EQ(get("/api/meta").header("Content-Security-Policy"), "");

  std::string log = log_text();
  EXPECT_NE(log.find("局域网请求被拒绝：来自 " + net().client_ip + "，GET /api/meta，状态 403"),
            std::string::npos)
      << log;
}

TEST_F(LanListenerTest, ANewAddressOfTheMachineIsFollowedWithoutEndingSessions) {
  // The session is made over the network before the address changes, so the end of the test shows
  // that it survives.
  std::string token = sign_in_over_tls("boss");
  ASSERT_FALSE(token.empty());
  std::string before = lan()["fingerprint"];
  // The machine joins another network (a second subnet on the same link).
  std::string server_ip = "10.232." + net().server_ip.substr(7, net().server_ip.rfind('.') - 7) + ".1";
  // The client address is the same with a last digit of 2, for example 10.232.5.2.
  std::string client_ip = server_ip.substr(0, server_ip.size() - 1) + "2";
  ASSERT_EQ(std::system(("ip addr add " + server_ip + "/24 dev " + net().host_link).c_str()), 0);
  ASSERT_EQ(std::system(("ip netns exec " + net().name + " ip addr add " + client_ip + "/24 dev " +
                         net().ns_link).c_str()),
            0);
  // Makes the listener re-read the machine's addresses before the checks below.
  state().lan.refresh(state(), true);

  Json shown = lan();
  std::string new_url = "https://" + server_ip + ":" + std::to_string(lan_port()) + "/";
  std::vector<std::string> urls = shown["urls"];
  EXPECT_NE(std::find(urls.begin(), urls.end(), new_url), urls.end()) << shown.dump();
  // The generated certificate is issued again to name the new address, so its fingerprint changes.
  EXPECT_NE(shown["fingerprint"], before) << "the generated certificate now names the address";
  EXPECT_NE(shown["subnets"].dump().find(server_ip.substr(0, server_ip.size() - 1) + "0/24"),
            std::string::npos);

  TlsOptions options;
  options.source_ip = client_ip;
  options.trusted_pem = files::read_all(layout().root + "/tls/lan-cert.pem");
  options.verify_host = server_ip;
  std::string host = server_ip + ":" + std::to_string(lan_port());
  TlsReply reply = tls_exchange(options, server_ip, lan_port(),
                                qelvan::testing::http_request("GET", "/api/me", host,
                                                              {{"Authorization", "Bearer " + token}}));
  EXPECT_TRUE(reply.verified);
  EXPECT_EQ(reply.fingerprint, shown["fingerprint"]);
  // The token from before the change still works, now over the new address with the new
  // certificate.
  EXPECT_EQ(reply.status, 200) << "the session made before goes on: " << reply.body;
}

TEST_F(LanListenerTest, TheFirstRunHintNeverGoesOverTheNetwork) {
  const char* saved = std::getenv(INITIAL_PASSWORD_ENV);
  // The current value is copied, because unsetenv can leave the pointer from getenv dangling.
  std::string kept = saved ? saved : "";
  ::unsetenv(INITIAL_PASSWORD_ENV);
  BootstrapResult seeded = bootstrap(store(), layout().root);
  if (saved) ::setenv(INITIAL_PASSWORD_ENV, kept.c_str(), 1);
  ASSERT_TRUE(seeded.initial_password_file);
  // The loopback answer names the initial password file.
  EXPECT_NE(get("/api/first-run").body.find("initialPasswordFile"), std::string::npos);
  TlsReply reply = over_tls("GET", "/api/first-run");
  EXPECT_EQ(reply.status, 200);
  // Over the network the same request gets only {"ok":true}.
  EXPECT_EQ(reply.body, "{\"ok\":true}");
}

}  // namespace
}  // namespace qelvan::api::testing
