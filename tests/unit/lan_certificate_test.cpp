// The team listener's generated certificate pair on disk: the private key is the owner's alone
// from the moment it exists, and a second call reuses the pair.
#include <gtest/gtest.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>

#include "app/api/lan_listener.hpp"
#include "app/platform/files.hpp"
#include "tests/owner_only_check.hpp"

namespace qelvan::api {
namespace {

// Each test gets its own temp directory, removed in TearDown. The logger writes to a null sink, so
// messages are discarded.
class LanCertificateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qelvan-lan-cert-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { files::remove_tree_quietly(dir_); }

  // Builds the path of a file in the tls subfolder with the platform's separator.
  std::string in_tls(const std::string& name) const {
#ifdef _WIN32
    return dir_ + "\\tls\\" + name;
#else
    return dir_ + "/tls/" + name;
#endif
  }

  std::string dir_;
  std::shared_ptr<spdlog::logger> log_ =
      std::make_shared<spdlog::logger>("lan-certificate-test", std::make_shared<spdlog::sinks::null_sink_mt>());
};

TEST_F(LanCertificateTest, TheGeneratedKeyIsTheOwnersAloneAndReused) {
  LanStatus status;
  // The returned key and certificate must be exactly the bytes written to disk. No lan-key.pem.tmp
  // may be left beside them.
  auto [certificate, key] = lan_certificate(dir_, LanSettings{}, {"127.0.0.1"}, status, log_);
  EXPECT_EQ(status.certificate, "generated");
  EXPECT_FALSE(status.fingerprint.empty());
  EXPECT_EQ(files::read_all(in_tls("lan-key.pem")), key);
  EXPECT_EQ(files::read_all(in_tls("lan-cert.pem")), certificate);
  EXPECT_FALSE(files::exists(in_tls("lan-key.pem.tmp")));
#ifdef _WIN32
  // Wine keeps no Windows file permissions, so the owner-only check there would fail for reasons
  // unrelated to the code under test.
  if (qelvan::testing::running_under_wine()) {
    std::printf("(Wine keeps no file ACLs: the owner-only DACL is checked on Windows only)\n");
  } else {
    EXPECT_TRUE(qelvan::testing::owner_only(in_tls("lan-key.pem")));
  }
#else
  EXPECT_TRUE(qelvan::testing::owner_only(in_tls("lan-key.pem")));
#endif

  LanStatus again;
  // A second call, with a fresh status, returns the same key and fingerprint, so the files on disk
  // were reused rather than generated again.
  EXPECT_EQ(lan_certificate(dir_, LanSettings{}, {"127.0.0.1"}, again, log_).second, key);
  EXPECT_EQ(again.fingerprint, status.fingerprint);
}

}  // namespace
}  // namespace qelvan::api
