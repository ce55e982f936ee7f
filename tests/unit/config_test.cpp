// Data directory resolution, config.json loading and its exact bytes, and concurrent saves.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "app/platform/config.hpp"
#include "app/platform/files.hpp"

namespace fs = std::filesystem;
using qelvan::files::read_all;
using qelvan::files::write_all;

namespace {

// Makes a fresh, uniquely named folder under /tmp for one test and deletes the whole tree when the
// object goes out of scope.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the XXXXXX in place, so the pattern must be a writable array and not a
    // string literal.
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
  // Remembers any previous value before changing it; a null value unsets the variable instead of
  // setting it.
  EnvGuard(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    if (old != nullptr) old_ = old;
    if (value != nullptr) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  // Puts back the earlier value, or unsets the variable if it had none, so no test leaks its
  // environment into the next.
  ~EnvGuard() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  // Empty when the variable was absent before the guard.
  std::optional<std::string> old_;
};

// What each system puts after the override: Windows the two machine folders and then the
// user's local application data, elsewhere the freedesktop per-user data folder.
#ifdef _WIN32
constexpr const char* kUserDataVariable = "LOCALAPPDATA";
constexpr const char* kHomeVariable = "USERPROFILE";
constexpr const char* kUserDataBelowHome = "AppData/Local";

// Turns forward slashes into backslashes so that expected paths match the Windows form returned by
// the code under test.
std::string native(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

// Puts a carriage return before each newline so that expected file bytes match the CRLF line
// endings used on Windows.
std::string platform_lines(const std::string& text) {
  std::string crlf;
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return crlf;
}

// The machine folders, D before C, which come after the override and before the user's folder.
std::vector<std::string> machine_candidates() { return {"D:\\QELVAN", "C:\\QELVAN"}; }
#else
constexpr const char* kUserDataVariable = "XDG_DATA_HOME";
constexpr const char* kHomeVariable = "HOME";
constexpr const char* kUserDataBelowHome = ".local/share";

std::string native(std::string path) { return path; }
// Outside Windows the expected text is unchanged, and there are no machine folders.
std::string platform_lines(const std::string& text) { return text; }
std::vector<std::string> machine_candidates() { return {}; }
#endif

//! The application's folder in the per-user data folder `user_data`.
std::string user_data_folder(const std::string& user_data) { return native(user_data + "/QELVAN"); }

//! The whole candidate list: the override when there is one, the machine's folders, the user's.
std::vector<std::string> candidates_after(const std::optional<std::string>& override_dir,
                                          const std::string& user_folder) {
  std::vector<std::string> candidates;
  if (override_dir) candidates.push_back(*override_dir);
  for (const std::string& fixed : machine_candidates()) candidates.push_back(fixed);
  candidates.push_back(user_folder);
  return candidates;
}

}  // namespace

// The per-user data variable points into the temporary folder so that the last candidate is
// predictable.
TEST(DataDirectory, EnvironmentOverrideIsTrimmedAndBlankIgnored) {
  TempDir tmp;
  EnvGuard user_data(kUserDataVariable, tmp.path().c_str());
  {
    // Leading ASCII spaces and a trailing ideographic space are trimmed from QELVAN_HOME, leaving
    // tmp/mine.
    EnvGuard home("QELVAN_HOME", ("  " + tmp.path() + "/mine\u3000").c_str());
    EXPECT_EQ(qelvan::candidate_dirs(), candidates_after(native(tmp.path() + "/mine"),
                                                         user_data_folder(tmp.path())));
  }
  {
    // A value made only of spaces, a tab and U+3000 counts as no override at all.
    EnvGuard home("QELVAN_HOME", " \t\u3000 ");
    EXPECT_EQ(qelvan::candidate_dirs(),
              candidates_after(std::nullopt, user_data_folder(tmp.path())));
  }
}

// Without the per-user data variable the folder is found under the user's home folder.
TEST(DataDirectory, UserDataFolderFallsBackToTheHomeFolder) {
  TempDir tmp;
  // The override and the per-user variable are both removed, and home is set to a non-ASCII
  // folder, so the user folder must be built from home plus the system's data subfolder.
  EnvGuard home("QELVAN_HOME", nullptr);
  EnvGuard user_data(kUserDataVariable, nullptr);
  EnvGuard user_home(kHomeVariable, (tmp.path() + "/张三").c_str());
  const std::string home_folder = tmp.path() + "/张三/" + kUserDataBelowHome;
  EXPECT_EQ(qelvan::candidate_dirs(), candidates_after(std::nullopt, user_data_folder(home_folder)));
}

#ifdef _WIN32
// The folders after an override are the machine's own (D:\QELVAN, C:\QELVAN), which a test
// must not create; so only the check that passes over an unusable folder is run here.
TEST(DataDirectory, UnusableFolderFailsTheProbeAndTheProbeIsRemoved) {
  TempDir tmp;
  write_all(tmp.path() + "/plain-file", "x");
  // A folder under a regular file cannot be created, so the probe reports it unusable.
  EXPECT_FALSE(qelvan::_writable(tmp.path() + "/plain-file/sub"));
  const std::string usable = tmp.path() + "\\数据\\QELVAN";
  // A missing folder with non-ASCII names is created by the probe, and the probe file is deleted
  // afterwards.
  EXPECT_TRUE(qelvan::_writable(usable));
  EXPECT_TRUE(fs::is_directory(fs::path(guard::win::widen(usable))));
  EXPECT_FALSE(fs::exists(fs::path(guard::win::widen(usable + "\\.qelvan_write_probe"))));
}
#else
// The override lies under a regular file, so it fails the probe. Resolving with creation then
// falls to XDG_DATA_HOME/QELVAN, creates that folder and leaves no probe file in it.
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
#endif

// Resolving without creation makes nothing. It returns the first candidate that already exists,
// else the last candidate.
TEST(DataDirectory, WithoutCreationPicksFirstExistingElseLastCandidate) {
  TempDir tmp;
  EnvGuard home("QELVAN_HOME", (tmp.path() + "/absent").c_str());
  EnvGuard user_data(kUserDataVariable, (tmp.path() + "/data-home").c_str());
  // On Windows a machine that has D:\QELVAN or C:\QELVAN uses it before the user's folder.
  std::string fallback = user_data_folder(tmp.path() + "/data-home");
  // Mirrors the rule that an existing machine folder wins over the user's folder.
  for (const std::string& fixed : machine_candidates()) {
    if (qelvan::files::is_directory(fixed)) {
      fallback = fixed;
      break;
    }
  }
  EXPECT_EQ(qelvan::resolve_data_dir(false), fallback);
  EXPECT_FALSE(fs::exists(tmp.path() + "/data-home"));
  // Once the override folder exists it comes first in the list and is chosen.
  fs::create_directories(tmp.path() + "/absent");
  EXPECT_EQ(qelvan::resolve_data_dir(false), native(tmp.path() + "/absent"));
}

// ensure_layout creates the data, files, backup and logs folders. The database path points inside
// data but no database file is made. A new config.json gets the three defaults, indented by two
// spaces, with no trailing newline.
TEST(Layout, CreatesFoldersAndDefaultConfigBytes) {
  TempDir tmp;
  qelvan::Layout layout = qelvan::ensure_layout(tmp.path());
  for (const auto* folder : {&layout.data, &layout.files, &layout.backup, &layout.logs}) {
    EXPECT_TRUE(qelvan::files::is_directory(*folder)) << *folder;
  }
  EXPECT_EQ(layout.data, tmp.path() + native("/data"));
  EXPECT_EQ(layout.files, tmp.path() + native("/files"));
  EXPECT_EQ(layout.config, tmp.path() + native("/config.json"));
  EXPECT_EQ(layout.db, tmp.path() + native("/data/qelvan.db"));
  EXPECT_FALSE(fs::exists(layout.db));
  EXPECT_EQ(read_all(layout.config),
            platform_lines("{\n  \"server_url\": \"\",\n  \"ai_enabled\": true,\n  \"first_run_done\": false\n}"));
}

// An existing config.json is never rewritten, even when it is not valid JSON.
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

// Any unreadable file (an array, truncated JSON, bytes that are not UTF-8, or an empty file) loads
// as the defaults. The known keys always come out in the order server_url, ai_enabled,
// first_run_done. Unknown keys are dropped, but legacy_dir is kept after the known keys, and
// stored value types are not checked.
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
    // Loading must never write to the file, whatever it held.
    EXPECT_EQ(read_all(tmp.path() + "/config.json"), c.file) << c.name << ": file changed";
  }
  // A folder with no config.json also loads the defaults.
  TempDir missing;
  EXPECT_EQ(qelvan::load_config(missing.path()).dump(), defaults);
}

// The unknown key other was dropped by load, so the saved file has the known keys, then legacy_dir
// with its nested indentation. The non-ASCII host name is written as itself, not escaped, and the
// config.json.tmp file used during saving is gone afterwards.
TEST(SaveConfig, ExactBytesWithLegacyAndChineseAsItself) {
  TempDir tmp;
  write_all(tmp.path() + "/config.json",
            R"({"server_url":"http://模型.example","other":1,"legacy_dir":{"a":[1,2]}})");
  auto config = qelvan::load_config(tmp.path());
  qelvan::save_config(tmp.path(), config);
  EXPECT_EQ(read_all(tmp.path() + "/config.json"),
            platform_lines("{\n  \"server_url\": \"http://模型.example\",\n  \"ai_enabled\": true,\n"
                           "  \"first_run_done\": false,\n  \"legacy_dir\": {\n    \"a\": [\n      1,\n"
                           "      2\n    ]\n  }\n}"));
  EXPECT_FALSE(fs::exists(tmp.path() + "/config.json.tmp"));
}

TEST(SaveConfig, FailedSaveLeavesOldFile) {
  TempDir tmp;
  qelvan::ensure_layout(tmp.path());
  std::string before = read_all(tmp.path() + "/config.json");
  // A directory at the temporary path makes the save fail. save_config must then throw
  // std::system_error and leave config.json with its earlier bytes.
  fs::create_directory(tmp.path() + "/config.json.tmp");  // the temporary cannot be written
  auto config = qelvan::load_config(tmp.path());
  config["server_url"] = "http://changed";
  EXPECT_THROW(qelvan::save_config(tmp.path(), config), std::system_error);
  EXPECT_EQ(read_all(tmp.path() + "/config.json"), before);
}

// Eight threads each load, change and save 50 times, with server_url values of different lengths
// (200 times t extra characters). A torn or interleaved write would therefore leave unparsable
// JSON. No save may throw, and the final file must parse.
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
  // rfind with start position 0 checks for a prefix, so the value must be one writer's whole
  // string.
  EXPECT_EQ(loaded["server_url"].get<std::string>().rfind("http://writer-", 0), 0u);
}
