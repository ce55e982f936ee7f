// The team listener's rules for people and connections: guessing throttled per address,
// connections capped per address, network sessions ending when idle, sharing switched off,
// the settings that drive it and who is connected.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "app/api/http/network_server.hpp"
#include "app/api/lan_settings.hpp"
#include "app/api/sign_in_throttle.hpp"
#include "app/platform/clock.hpp"
#include "app/platform/files.hpp"
#include "app/platform/tls_certificate.hpp"
#include "lan_fixture.hpp"

namespace qelvan::api::testing {
namespace {

using qelvan::testing::office_connect;

// Signs in a super_admin over loopback, whose token reads /api/lan and changes settings.
class LanSessionsTest : public LanTest {
 protected:
  void SetUp() override {
    LanTest::SetUp();
    if (IsSkipped()) return;
    make_user("boss", "super_admin", std::nullopt);
    admin_ = sign_in("boss");
  }
  Json lan() { return get("/api/lan", admin_).json; }

  std::string admin_;
};

TEST_F(LanSessionsTest, GuessingFromOneAddressIsThrottledWhileAnotherAddressSignsIn) {
  // Different account names each time: the per-account lock never comes into it.
  for (int i = 0; i < SignInThrottle::MAX_FAILURES; ++i) {
    auto reply = over_tls("POST", "/api/login", "", {},
                          Json{{"username", "guess" + std::to_string(i)}, {"password", "x"}}.dump());
    EXPECT_EQ(reply.status, 401) << i;
  }
  // Now even the right password is refused from that address, without being checked.
  auto refused = over_tls("POST", "/api/login", "", {},
                          Json{{"username", "boss"}, {"password", PASSWORD}}.dump());
  // The right password now gets 429 with the text built by throttled_message(15).
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(Json::parse(refused.body)["error"], throttled_message(15));
  // A second address still signs in, as does the loopback client.
  EXPECT_FALSE(sign_in_over_tls("boss", PASSWORD, net().other_ip).empty());
  EXPECT_FALSE(sign_in("boss").empty()) << "the window on this machine is not throttled";

  std::string log = log_text();
  // The log keeps each failed name, the refusal of the right account and the later success from
  // the other address.
  EXPECT_NE(log.find("局域网登录失败：来自 " + net().client_ip + "，账号 guess3"), std::string::npos);
  EXPECT_NE(log.find("局域网登录被拒绝：来自 " + net().client_ip + "，账号 boss"), std::string::npos);
  EXPECT_NE(log.find("局域网登录：来自 " + net().other_ip + "，账号 boss"), std::string::npos);

  // The block lasts its time, then the address may sign in again.
  clock::set_fixed(clock::now() + std::chrono::seconds(static_cast<int>(SignInThrottle::BLOCK_SECONDS) + 1));
  EXPECT_FALSE(sign_in_over_tls("boss").empty());
}

TEST_F(LanSessionsTest, ConnectionsFromOneAddressAreCappedWhileLoopbackStillAnswers) {
  // Connections that send nothing, as a slow attacker holds them.
  std::vector<int> held;
  // One connection more than MAX_CONNECTIONS_PER_ADDRESS, all from the same client address.
  for (int i = 0; i < MAX_CONNECTIONS_PER_ADDRESS + 1; ++i) {
    int fd = office_connect(net().client_ip, net().server_ip, lan_port());
    ASSERT_GE(fd, 0);
    held.push_back(fd);
  }
  // Half a second gives the server time to accept each connection and close the one over the cap.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Exactly one of them (whichever came last to a worker) was closed by the server at once.
  int closed = 0;
  for (int fd : held) {
    char byte;
    ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    // A return of 0 is an orderly close, and an error other than EAGAIN or EWOULDBLOCK (such as a
    // reset) also counts as closed; EAGAIN means open with nothing sent.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) ++closed;
  }
  EXPECT_EQ(closed, 1);
  // Loopback requests and another address still get answers while client_ip is at its cap.
  EXPECT_EQ(get("/api/meta").status, 200) << "the window's requests still answer";
  EXPECT_EQ(over_tls("GET", "/api/meta", "", {}, "", net().other_ip).status, 200)
      << "another address is not affected";
  EXPECT_FALSE(over_tls("GET", "/api/meta").handshake) << "the capped address gets no more";
  for (int fd : held) ::close(fd);
  // Their slots come back as the server sees them closed.
  bool served = false;
  // Retries for up to 50 rounds of 100 ms, about five seconds, while the server notices the closed
  // sockets.
  for (int i = 0; i < 50 && !served; ++i) {
    served = over_tls("GET", "/api/meta").status == 200;
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(served);
  // The cap refusal is logged with the address it came from.
  EXPECT_NE(log_text().find("局域网连接被拒绝：来自 " + net().client_ip + "，同一地址的连接数已达上限"),
            std::string::npos);
}

TEST_F(LanSessionsTest, NetworkSessionsEndAfterTheIdleTimeAndLoopbackOnesDoNot) {
  // A five-minute idle limit makes a ten-minute gap enough to end a network session.
  ASSERT_EQ(post("/api/settings", {{"lanIdleMinutes", 5}}, admin_).status, 200);
  // Freezing the clock means only the after() steps move time.
  clock::set_fixed(clock::now());
  std::string remote = sign_in_over_tls("boss");
  ASSERT_FALSE(remote.empty());
  std::string local = sign_in("boss");
  // Each call moves the fixed clock forward from its current value, so the steps add up.
  auto after = [](int minutes) {
    clock::set_fixed(clock::now() + std::chrono::minutes(minutes));
  };
  after(4);
  EXPECT_EQ(over_tls("GET", "/api/me", remote).status, 200);
  after(4);  // eight minutes since sign-in, four since the last use
  // Every use restarts the idle count: eight minutes since sign-in, but never more than four
  // without use.
  EXPECT_EQ(over_tls("GET", "/api/me", remote).status, 200);
  Json listed = lan()["sessions"];
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  EXPECT_EQ(listed[0]["user"], "boss");
  EXPECT_EQ(listed[0]["address"], net().client_ip);
  EXPECT_FALSE(listed[0]["since"].get<std::string>().empty());
  // Six minutes without use passes the five-minute limit, so the next request gets 401.
  after(6);
  EXPECT_EQ(over_tls("GET", "/api/me", remote).status, 401);
  // The ended token is refused over loopback too.
  EXPECT_EQ(get("/api/me", remote).status, 401) << "ended, whichever way it is presented";
  EXPECT_EQ(get("/api/me", local).status, 200);
  // 600 minutes is ten hours, so the loopback session is still valid under its 12-hour rule.
  after(600);
  EXPECT_EQ(get("/api/me", local).status, 200) << "the loopback session keeps the 12-hour rule";
  // Only the ended network session was listed, so the list is now empty.
  EXPECT_TRUE(lan()["sessions"].empty());
}

TEST_F(LanSessionsTest, SwitchingOffClosesTheListenerAndEndsItsSessions) {
  std::string remote = sign_in_over_tls("boss");
  ASSERT_FALSE(remote.empty());
  ASSERT_EQ(lan()["sessions"].size(), 1u);
  // A connection that has sent nothing yet (the server waits up to 10 s for its first byte).
  int waiting = office_connect(net().client_ip, net().server_ip, lan_port());
  ASSERT_GE(waiting, 0);

  ASSERT_EQ(post("/api/settings", {{"lanEnabled", false}}, admin_).status, 200);
  // A three-second timeout makes a listener that leaves the socket open fail the check, instead of
  // the test waiting out the server's own wait.
  timeval timeout{3, 0};
  ::setsockopt(waiting, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  char byte;
  EXPECT_EQ(::recv(waiting, &byte, 1, 0), 0) << "closed with the listener, not left waiting";
  ::close(waiting);
  // With a 1000 ms connect timeout, a negative result means nothing accepts on the port any more.
  EXPECT_LT(office_connect(net().client_ip, net().server_ip, lan_port(), 1000), 0)
      << "nothing listens any more";
  // Switching off ends the network session, while the loopback admin session goes on.
  EXPECT_EQ(get("/api/me", remote).status, 401);
  EXPECT_EQ(get("/api/me", admin_).status, 200);
  Json off = lan();
  EXPECT_EQ(off["enabled"], false);
  EXPECT_EQ(off["running"], false);
  EXPECT_TRUE(off["sessions"].empty());
  // The switch is saved in config.json, not only applied.
  EXPECT_EQ(load_config(layout().root)["lan_enabled"], false);

  // Switched on again, and then off from a colleague's PC by the platform administrator: the
  // answer arrives, then the listener is gone.
  ASSERT_EQ(post("/api/settings", {{"lanEnabled", true}}, admin_).status, 200);
  remote = sign_in_over_tls("boss");
  ASSERT_FALSE(remote.empty());
  // The request that switches sharing off arrives over the listener itself; it still gets its 200
  // before the listener closes.
  auto reply = over_tls("POST", "/api/settings", remote, {}, Json{{"lanEnabled", false}}.dump());
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_LT(office_connect(net().client_ip, net().server_ip, lan_port(), 1000), 0);
}

TEST_F(LanSessionsTest, SettingsAreCheckedAndOnlyThePlatformAdministratorChangesThem) {
  // Defaults of the API fixture's listener: on, at the test's port, with no subnets, a 120-minute
  // idle limit and no provided certificate.
  Json settings = get("/api/settings", admin_).json;
  EXPECT_EQ(settings["lanEnabled"], true);
  EXPECT_EQ(settings["lanPort"], lan_port());
  EXPECT_EQ(settings["lanSubnets"], Json::array());
  EXPECT_EQ(settings["lanIdleMinutes"], 120);
  EXPECT_EQ(settings["lanCertFile"], "");

  std::string tenant = make_tenant("T1");
  make_user("tadmin", "tenant_admin", tenant);
  // A tenant administrator is refused with 403 and the message reserved for the platform
  // administrator.
  Answer tenant_admin = post("/api/settings", {{"lanEnabled", false}}, sign_in("tadmin"));
  EXPECT_EQ(tenant_admin.status, 403);
  EXPECT_EQ(tenant_admin.error(), MSG_LAN_NEEDS_SUPER);

  struct Case {
    Json body;
    std::string error;
  };
  // Refused values: a port of 0, 65536 or a string; subnets given as a string, a /33 prefix or a
  // word; idle minutes of 2 or 1.5; a certificate without its key; and files that cannot be read.
  const Case cases[] = {
      {{{"lanPort", 0}}, MSG_LAN_PORT},
      {{{"lanPort", "http"}}, MSG_LAN_PORT},
      {{{"lanPort", 65536}}, MSG_LAN_PORT},
      {{{"lanSubnets", "10.0.0.0/8"}}, MSG_LAN_SUBNETS},
      {{{"lanSubnets", {"10.0.0.0/33"}}}, "网段格式不正确：10.0.0.0/33（例如 192.168.1.0/24）"},
      {{{"lanSubnets", {"office"}}}, "网段格式不正确：office（例如 192.168.1.0/24）"},
      {{{"lanIdleMinutes", 2}}, MSG_LAN_IDLE},
      {{{"lanIdleMinutes", 1.5}}, MSG_LAN_IDLE},
      {{{"lanCertFile", "/tmp/only-a-cert.pem"}}, MSG_LAN_CERT_PAIR},
      {{{"lanCertFile", "/no/such.pem"}, {"lanKeyFile", "/no/such.key"}},
       "证书不可用：无法读取证书文件：/no/such.pem"},
  };
  // The config is snapshotted first, so the comparison proves that refused requests save nothing,
  // not even in part.
  std::string before = files::read_all(layout().config);
  for (const Case& c : cases) {
    Answer answer = post("/api/settings", c.body, admin_);
    EXPECT_EQ(answer.status, 400) << c.body.dump();
    EXPECT_EQ(answer.error(), c.error) << c.body.dump();
  }
  EXPECT_EQ(files::read_all(layout().config), before) << "nothing saved by a refused request";

  // The config.json names are read too; subnets are saved in their canonical form.
  ASSERT_EQ(post("/api/settings", {{"lan_subnets", {"10.231.0.77/16", " "}}}, admin_).status, 200);
  EXPECT_EQ(get("/api/settings", admin_).json["lanSubnets"], Json({"10.231.0.0/16"}));
  EXPECT_EQ(lan()["subnets"], Json({"10.231.0.0/16"}));
}

TEST_F(LanSessionsTest, AProvidedCertificateIsCheckedBeforeItServes) {
  // Certificate lifetimes are counted from the current epoch seconds.
  auto now = static_cast<std::int64_t>(clock::epoch_seconds());
  std::string dir = layout().root + "/provided";
  files::make_dirs(dir);
  auto write_pair = [&](const std::string& name, const tls::PemPair& pair) {
    files::write_all(dir + "/" + name + ".crt", pair.certificate);
    files::write_all(dir + "/" + name + ".key", pair.key);
  };
  // good names the server address; other has no addresses and only its key is kept; expired was
  // valid for one day, starting three days ago.
  tls::PemPair good = tls::make_self_signed("ledger.office.example", {net().server_ip}, 365, now);
  tls::PemPair other = tls::make_self_signed("ledger.office.example", {}, 365, now);
  tls::PemPair expired = tls::make_self_signed("ledger.office.example", {}, 1, now - 3 * 86400);
  write_pair("good", good);
  write_pair("expired", expired);
  // other.key paired with good.crt gives the key mismatch case.
  files::write_all(dir + "/other.key", other.key);
  files::write_all(dir + "/garbage.crt", "not a certificate");

  struct Case {
    std::string cert, key, error;
  };
  const Case refused[] = {
      {"good.crt", "other.key", "证书不可用：证书与私钥不匹配"},
      {"expired.crt", "expired.key", "证书不可用：证书已过期"},
      {"garbage.crt", "good.key", "证书不可用：证书文件不是有效的 PEM 证书"},
  };
  for (const Case& c : refused) {
    Answer answer = post("/api/settings",
                         {{"lanCertFile", dir + "/" + c.cert}, {"lanKeyFile", dir + "/" + c.key}},
                         admin_);
    EXPECT_EQ(answer.status, 400) << c.cert;
    EXPECT_EQ(answer.error(), c.error) << c.cert;
  }
  ASSERT_EQ(post("/api/settings",
                 {{"lanCertFile", dir + "/good.crt"}, {"lanKeyFile", dir + "/good.key"}}, admin_)
                .status,
            200);
  Json shown = lan();
  // The expected fingerprint is computed from the PEM itself, so the shown value and the served
  // one are both checked against it.
  std::string expected = tls::describe_certificate(good.certificate).fingerprint;
  EXPECT_EQ(shown["certificate"], "provided");
  EXPECT_EQ(shown["fingerprint"], expected);
  auto reply = over_tls("GET", "/api/meta");
  EXPECT_EQ(reply.fingerprint, expected);
  EXPECT_EQ(reply.status, 200);
  // Its name is one the listener answers to.
  std::vector<std::string> urls = shown["urls"];
  // The certificate's name becomes one of the listed URLs.
  std::string named = "https://ledger.office.example:" + std::to_string(lan_port()) + "/";
  EXPECT_NE(std::find(urls.begin(), urls.end(), named), urls.end()) << shown.dump();

  // Back to the generated pair.
  ASSERT_EQ(post("/api/settings", {{"lanCertFile", ""}, {"lanKeyFile", ""}}, admin_).status, 200);
  EXPECT_EQ(lan()["certificate"], "generated");
}

TEST(LanDefaults, SharingIsOffUntilSwitchedOn) {
  // Read from an empty object, the settings keep sharing off, on port 8443 with a 120-minute idle
  // limit.
  LanSettings settings = read_lan_settings(Json::object());
  EXPECT_FALSE(settings.enabled);
  EXPECT_EQ(settings.port, 8443);
  EXPECT_EQ(settings.idle_minutes, 120);
  EXPECT_TRUE(settings.subnets.empty());
  EXPECT_FALSE(settings.provided_certificate());
}

// A plain ApiTest, so the listener settings are never configured.
class LanOffTest : public ApiTest {};

TEST_F(LanOffTest, ANewInstallationServesNothingOnTheNetwork) {
  make_user("boss", "super_admin", std::nullopt);
  // Applying the default configuration leaves nothing running.
  state().lan.apply(state());
  Json shown = get("/api/lan", sign_in("boss")).json;
  EXPECT_EQ(shown["enabled"], false);
  EXPECT_EQ(shown["running"], false);
  EXPECT_EQ(shown["urls"], Json::array());
  // Without a token, /api/lan answers 401.
  EXPECT_EQ(get("/api/lan").status, 401);
}

}  // namespace
}  // namespace qelvan::api::testing
