// Data directory resolution, config.json loading and its exact bytes, and concurrent saves.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "app/platform/config.hpp"
#include "app/platform/files.hpp"

namespace fs = std::filesystem;
using qelvan::files::read_all;
using qelvan::files::write_all;

namespace {

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/qelvan-config-XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~TempDir() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Sets an environment variable for the lifetime of the guard.
class EnvGuard {
 public:
  EnvGuard(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    if (old != nullptr) old_ = old;
    if (value != nullptr) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~EnvGuard() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace

TEST(DataDirectory, EnvironmentOverrideIsTrimmedAndBlankIgnored) {
  TempDir tmp;
  EnvGuard xdg("XDG_DATA_HOME", tmp.path().c_str());
  {
    EnvGuard home("QELVAN_HOME", ("  " + tmp.path() + "/mine\u3000").c_str());
    auto candidates = qelvan::candidate_dirs();
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[0], tmp.path() + "/mine");
    EXPECT_EQ(candidates[1], tmp.path() + "/QELVAN");
  }
  {
    EnvGuard home("QELVAN_HOME", " \t\u3000 ");
    auto candidates = qelvan::candidate_dirs();
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0], tmp.path() + "/QELVAN");
  }
}

TEST(DataDirectory, UnwritableOverrideFallsBackAndProbeIsRemoved) {
  TempDir tmp;
  write_all(tmp.path() + "/plain-file", "x");
  EnvGuard home("QELVAN_HOME", (tmp.path() + "/plain-file/sub").c_str());
  EnvGuard xdg("XDG_DATA_HOME", tmp.path().c_str());
  std::string chosen = qelvan::resolve_data_dir(true);
  EXPECT_EQ(chosen, tmp.path() + "/QELVAN");
  EXPECT_TRUE(fs::is_directory(chosen));
  EXPECT_FALSE(fs::exists(chosen + "/.qelvan_write_probe"));
}

TEST(DataDirectory, WithoutCreationPicksFirstExistingElseLastCandidate) {
  TempDir tmp;
  EnvGuard home("QELVAN_HOME", (tmp.path() + "/absent").c_str());
  EnvGuard xdg("XDG_DATA_HOME", (tmp.path() + "/data-home").c_str());
  EXPECT_EQ(qelvan::resolve_data_dir(false), tmp.path() + "/data-home/QELVAN");
  EXPECT_FALSE(fs::exists(tmp.path() + "/data-home"));
  fs::create_directories(tmp.path() + "/absent");
  EXPECT_EQ(qelvan::resolve_data_dir(false), tmp.path() + "/absent");
}

TEST(Layout, CreatesFoldersAndDefaultConfigBytes) {
  TempDir tmp;
  qelvan::Layout layout = qelvan::ensure_layout(tmp.path());
  for (const auto* folder : {&layout.data, &layout.files, &layout.backup, &layout.logs}) {
    EXPECT_TRUE(fs::is_directory(*folder)) << *folder;
  }
  EXPECT_EQ(layout.db, tmp.path() + "/data/qelvan.db");
  EXPECT_FALSE(fs::exists(layout.db));
  EXPECT_EQ(read_all(layout.config),
            "{\n  \"server_url\": \"\",\n  \"ai_enabled\": true,\n  \"first_run_done\": false\n}");
}

TEST(Layout, ExistingInvalidConfigIsLeftUntouched) {
  TempDir tmp;
  write_all(tmp.path() + "/config.json", "not json");
  qelvan::ensure_layout(tmp.path());
  EXPECT_EQ(read_all(tmp.path() + "/config.json"), "not json");
}

struct LoadCase {
  const char* name;
  std::string file;
  std::string expected;  // compact dump of the loaded record
};

TEST(LoadConfig, TableOfStoredFiles) {
  const std::string defaults = R"({"server_url":"","ai_enabled":true,"first_run_done":false})";
  const std::vector<LoadCase> cases = {
      {"array", "[1,2]", defaults},
      {"invalid json", "{\"server_url\": ", defaults},
      {"not utf-8", "{\"server_url\": \"\xff\xfe\"}", defaults},
      {"empty file", "", defaults},
      {"unknown key dropped", R"({"zzz":1,"server_url":"http://m"})",
       R"({"server_url":"http://m","ai_enabled":true,"first_run_done":false})"},
      {"legacy kept last", R"({"legacy_dir":"D:\\old","first_run_done":true})",
       R"({"server_url":"","ai_enabled":true,"first_run_done":true,"legacy_dir":"D:\\old"})"},
      {"types unchecked", R"({"ai_enabled":"false","server_url":7})",
       R"({"server_url":7,"ai_enabled":"false","first_run_done":false})"},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    write_all(tmp.path() + "/config.json", c.file);
    EXPECT_EQ(qelvan::load_config(tmp.path()).dump(), c.expected) << c.name;
    EXPECT_EQ(read_all(tmp.path() + "/config.json"), c.file) << c.name << ": file changed";
  }
  TempDir missing;
  EXPECT_EQ(qelvan::load_config(missing.path()).dump(), defaults);
}

TEST(SaveConfig, ExactBytesWithLegacyAndChineseAsItself) {
  TempDir tmp;
  write_all(tmp.path() + "/config.json",
            R"({"server_url":"http://模型.example","other":1,"legacy_dir":{"a":[1,2]}})");
  auto config = qelvan::load_config(tmp.path());
  qelvan::save_config(tmp.path(), config);
  EXPECT_EQ(read_all(tmp.path() + "/config.json"),
            "{\n  \"server_url\": \"http://模型.example\",\n  \"ai_enabled\": true,\n"
            "  \"first_run_done\": false,\n  \"legacy_dir\": {\n    \"a\": [\n      1,\n"
            "      2\n    ]\n  }\n}");
  EXPECT_FALSE(fs::exists(tmp.path() + "/config.json.tmp"));
}

TEST(SaveConfig, FailedSaveLeavesOldFile) {
  TempDir tmp;
  qelvan::ensure_layout(tmp.path());
  std::string before = read_all(tmp.path() + "/config.json");
  fs::create_directory(tmp.path() + "/config.json.tmp");  // the temporary cannot be written
  auto config = qelvan::load_config(tmp.path());
  config["server_url"] = "http://changed";
  EXPECT_THROW(qelvan::save_config(tmp.path(), config), std::system_error);
  EXPECT_EQ(read_all(tmp.path() + "/config.json"), before);
}

TEST(SaveConfig, ConcurrentSavesAlwaysLeaveOneWholeFile) {
  TempDir tmp;
  qelvan::ensure_layout(tmp.path());
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        auto config = qelvan::load_config(tmp.path());
        config["server_url"] = "http://writer-" + std::to_string(t) + std::string(200 * t, 'x');
        try {
          qelvan::save_config(tmp.path(), config);
        } catch (...) {
          ++failures;
        }
      }
    });
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(failures.load(), 0);
  auto loaded = nlohmann::ordered_json::parse(read_all(tmp.path() + "/config.json"));
  EXPECT_EQ(loaded["server_url"].get<std::string>().rfind("http://writer-", 0), 0u);
}
