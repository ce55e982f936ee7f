// The sign-in page's first-run hint: where the generated initial password is, while a seeded
// account still has to change it, for the window on this machine only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "api_fixture.hpp"
#include "app/store/seed.hpp"
#include "app/platform/db.hpp"
#include "app/store/store.hpp"

namespace qelvan::api::testing {
namespace {

class FirstRunTest : public ApiTest {
 protected:
  void SetUp() override {
    const char* saved = std::getenv(INITIAL_PASSWORD_ENV);
    if (saved != nullptr) saved_env_ = saved;
    ::unsetenv(INITIAL_PASSWORD_ENV);
    ApiTest::SetUp();
  }
  void TearDown() override {
    if (saved_env_) {
      ::setenv(INITIAL_PASSWORD_ENV, saved_env_->c_str(), 1);
    } else {
      ::unsetenv(INITIAL_PASSWORD_ENV);
    }
    ApiTest::TearDown();
  }

  std::optional<std::string> saved_env_;
};

const std::vector<std::string> SEEDED = {"admin", "manager", "user1", "user2"};

TEST_F(FirstRunTest, GeneratedPasswordFileIsNamedUntilEverySeededAccountChangedIt) {
  BootstrapResult seeded = bootstrap(store(), layout().root);
  ASSERT_TRUE(seeded.initial_password_file);
  std::string shown = *seeded.initial_password_file;
#ifdef _WIN32
  // The program shows the system's own paths; the test names its data folder with "/".
  std::replace(shown.begin(), shown.end(), '/', '\\');
#endif
  // Written as a JSON string: each "\" doubled.
  const std::string expected = "{\"ok\":true,\"initialPasswordFile\":" + Json(shown).dump() + "}";
  Answer answer = get("/api/first-run");
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, expected);

  // Still there while any one of them has its initial password; gone after the last change.
  for (std::size_t i = 0; i < SEEDED.size(); ++i) {
    EXPECT_EQ(get("/api/first-run").body, expected) << "before " << SEEDED[i];
    std::string id = store().get_user_by_username(SEEDED[i])["id"];
    store().set_password(id, "a-new-password-" + std::to_string(i));
  }
  EXPECT_EQ(get("/api/first-run").body, "{\"ok\":true}");
}

TEST_F(FirstRunTest, AbsentWhenThePasswordCameFromTheEnvironment) {
  ::setenv(INITIAL_PASSWORD_ENV, "from-the-environment", 1);
  BootstrapResult seeded = bootstrap(store(), layout().root);
  EXPECT_FALSE(seeded.initial_password_file);
  EXPECT_EQ(get("/api/first-run").body, "{\"ok\":true}");

  // Set now, even beside a file an earlier start generated: the accounts may be from either.
  ::unsetenv(INITIAL_PASSWORD_ENV);
  state().conn->execute("DELETE FROM users");
  ASSERT_TRUE(bootstrap(store(), layout().root).initial_password_file);
  EXPECT_NE(get("/api/first-run").body, "{\"ok\":true}");
  ::setenv(INITIAL_PASSWORD_ENV, "from-the-environment", 1);
  EXPECT_EQ(get("/api/first-run").body, "{\"ok\":true}");
}

TEST_F(FirstRunTest, AbsentWithoutSeededAccountsOrWhenTheListenerIsNotLoopback) {
  EXPECT_EQ(get("/api/first-run").body, "{\"ok\":true}");  // no bootstrap, no file
  ASSERT_TRUE(bootstrap(store(), layout().root).initial_password_file);
  ASSERT_NE(get("/api/first-run").body, "{\"ok\":true}");
  // The same request as if it had come through a listener on every interface.
  state().listener_address = "0.0.0.0";
  EXPECT_EQ(get("/api/first-run").body, "{\"ok\":true}");
}

}  // namespace
}  // namespace qelvan::api::testing
