// Cases that the Windows build can break while Linux passes: a data folder under a Chinese
// name, config.json replaced while another thread reads it, and a second listener on the API's
// port. They run on both systems.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/api/http/server_config.hpp"
#include "app/platform/config.hpp"
#include "app/platform/db.hpp"
#include "app/platform/files.hpp"
#include "app/platform/net.hpp"

namespace {

class ScratchFolder {
 public:
  ScratchFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                          "/qelvan-win-XXXXXX";
    path_ = ::mkdtemp(pattern.data()) != nullptr ? pattern : "";
  }
  ~ScratchFolder() {
    if (!path_.empty()) qelvan::files::remove_tree_quietly(path_);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(ChineseNames, DataFolderDatabaseAndConfigUnderAChineseName) {
  ScratchFolder scratch;
  ASSERT_FALSE(scratch.path().empty());
  const std::string root = scratch.path() + "/张三的数据/QELVAN";
  qelvan::files::make_dirs(root);
  qelvan::Layout layout = qelvan::ensure_layout(root);
  EXPECT_TRUE(qelvan::files::is_directory(layout.files));

  {
    auto conn = qelvan::connect(layout.db);
    qelvan::init_db(*conn);
  }
  EXPECT_TRUE(qelvan::files::exists(layout.db));
  {
    // Reopened by name: the file SQLite wrote is the one under the Chinese folder.
    auto conn = qelvan::connect(layout.db);
    EXPECT_FALSE(conn->query("SELECT name FROM sqlite_master WHERE type='table'").empty());
  }

  auto config = qelvan::load_config(root);
  config["server_url"] = "http://127.0.0.1:8790";
  qelvan::save_config(root, config);
  EXPECT_EQ(qelvan::load_config(root)["server_url"], "http://127.0.0.1:8790");

  const std::string attachment = layout.files + "/1/起诉状（草稿）.txt";
  qelvan::files::make_dirs(layout.files + "/1");
  qelvan::files::write_all(attachment, "内容");
  EXPECT_EQ(qelvan::files::read_all(attachment), "内容");
  qelvan::files::remove_file(attachment);
  EXPECT_FALSE(qelvan::files::exists(attachment));
}

TEST(ConfigFile, ReadersNeverSeeAMissingOrPartialFileWhileItIsReplaced) {
  ScratchFolder scratch;
  ASSERT_FALSE(scratch.path().empty());
  qelvan::ensure_layout(scratch.path());
  auto first = qelvan::load_config(scratch.path());
  first["server_url"] = "http://127.0.0.1:1";
  auto second = first;
  second["server_url"] = "http://127.0.0.1:2";
  qelvan::save_config(scratch.path(), first);

  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::thread reader([&] {
    while (!done) {
      try {
        // Read without the loader's fallback, so a missing or torn file shows.
        auto text = qelvan::files::read_all(scratch.path() + "/config.json");
        auto url = nlohmann::json::parse(text).at("server_url").get<std::string>();
        if (url != "http://127.0.0.1:1" && url != "http://127.0.0.1:2") ++failures;
      } catch (const std::exception&) {
        ++failures;
      }
    }
  });
  int save_failures = 0;
  for (int i = 0; i < 300; ++i) {
    try {
      qelvan::save_config(scratch.path(), i % 2 == 0 ? second : first);
    } catch (const std::exception&) {
      ++save_failures;
    }
  }
  done = true;
  reader.join();
  EXPECT_EQ(save_failures, 0) << "a reader kept config.json from being replaced";
  EXPECT_EQ(failures.load(), 0) << "a reader saw a missing or partial config.json";
}

TEST(Listener, ASecondListenerOnTheSamePortIsRefused) {
  httplib::Server first;
  qelvan::api::configure_server(first);
  int port = qelvan::find_free_port();
  ASSERT_TRUE(first.bind_to_port("127.0.0.1", port));
  httplib::Server second;
  qelvan::api::configure_server(second);
  EXPECT_FALSE(second.bind_to_port("127.0.0.1", port));
}

}  // namespace

namespace {

#ifdef _WIN32
constexpr const char* kThisSystem = "windows";
#else
constexpr const char* kThisSystem = "linux";
#endif
constexpr const char* kExchangeText = "张三 — 代位求偿 ✓ 'quoted' \"double\"";

std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// One database passed between the Linux and the Windows build: scripts/build-windows.sh --test
// runs this test in the Linux build, then under Wine, then in the Linux build again, naming in
// QELVAN_DATABASE_EXCHANGE_EXPECT the systems that wrote to it before. Each run checks the
// schema opens, that every earlier row reads back intact, and adds its own.
TEST(DatabaseExchange, TheOtherSystemsDatabaseOpensAndKeepsItsText) {
  std::string folder = env_text("QELVAN_DATABASE_EXCHANGE");
  if (folder.empty()) GTEST_SKIP() << "run by scripts/build-windows.sh --test across both builds";
  auto conn = qelvan::connect(folder + "/exchange.db");
  qelvan::init_db(*conn);
  conn->exec("CREATE TABLE IF NOT EXISTS exchange (seq INTEGER PRIMARY KEY, system TEXT, body TEXT)");
  std::string seen;
  for (const auto& row : conn->query("SELECT system, body FROM exchange ORDER BY seq")) {
    if (!seen.empty()) seen += ",";
    seen += row["system"].get<std::string>();
    EXPECT_EQ(row["body"].get<std::string>(), kExchangeText) << row["system"];
  }
  EXPECT_EQ(seen, env_text("QELVAN_DATABASE_EXCHANGE_EXPECT"));
  conn->query("INSERT INTO exchange (system, body) VALUES (?, ?)", {kThisSystem, kExchangeText});
}

}  // namespace
