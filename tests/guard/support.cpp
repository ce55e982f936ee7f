/*
 * Shared fixtures and helpers for the guard tests. GuardTest resets the guard, unsets each
 * variable in guard_variables, and builds a fresh temporary tree holding home, work and
 * trash-program folders; TearDown then puts the environment back. start_guard sets a session id
 * and any extra variables, then starts the guard. The file helpers take UTF-8 paths and convert
 * them to UTF-16 on Windows. FakeBroker listens on a Unix socket in a background thread, records
 * one newline-ended request per connection and sends its responder's text back before closing.
 */
#include "support.hpp"

#include <sys/stat.h>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "guard/file_primitives.hpp"
#include "guard/startup.hpp"
#include "guard/testing.hpp"
#ifdef _WIN32
#include "guard/wide_path.hpp"
#endif

namespace guard_test {
namespace {

// The tests' paths are UTF-8; on Windows they reach the system as UTF-16.
std::filesystem::path path_of(const std::string& utf8) {
#ifdef _WIN32
  return std::filesystem::path(guard::win::widen(utf8));
#else
  return std::filesystem::path(utf8);
#endif
}

// Takes the last component only, converted back to UTF-8 on Windows so names compare with the
// tests' UTF-8 strings.
std::string name_of(const std::filesystem::path& path) {
#ifdef _WIN32
  return guard::win::narrow(path.filename().wstring());
#else
  return path.filename().string();
#endif
}

}  // namespace

void write_file(const std::string& path, const std::string& bytes, mode_t mode) {
  std::ofstream out(path_of(path), std::ios::binary | std::ios::trunc);
  out << bytes;
  // The stream is closed before the check so that a failed flush is caught too. On POSIX the mode
  // is then set with chmod, which the umask does not reduce.
  out.close();
  ASSERT_TRUE(out) << path;
#ifdef _WIN32
  (void)mode;  // no mode bits on Windows
#else
  ::chmod(path.c_str(), mode);
#endif
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path_of(path), std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// lstat does not follow a final link, so a dangling link still counts as existing, and a link to a
// folder is not reported as a directory.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Errors, including a missing folder, end the listing without throwing. Names come back sorted so
// tests can compare them with a fixed list.
std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  std::error_code error;
  for (std::filesystem::directory_iterator entry(path_of(path), error), end; !error && entry != end;
       entry.increment(error)) {
    names.push_back(name_of(entry->path()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

void make_dir(const std::string& path) {
  // Uses the native table, so folders made by tests never pass through installed wrappers.
  ASSERT_EQ(guard::native_primitives().makedirs(path.c_str(), 0755, true), 0) << path;
}

#ifndef _WIN32
void write_script(const std::string& path, const std::string& body) {
  // Mode 0755 makes the script executable for the shell that runs it.
  write_file(path, "#!/bin/sh\n" + body + "\n", 0755);
}
#endif

// Compares character by character, with a '9' in the pattern matching any digit. For example,
// "7-42" fits "9-99", while "7-4" fails on length before any character is checked.
bool has_shape(const std::string& text, const std::string& pattern) {
  if (text.size() != pattern.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    bool ok = pattern[i] == '9' ? (text[i] >= '0' && text[i] <= '9') : text[i] == pattern[i];
    if (!ok) return false;
  }
  return true;
}

const std::vector<std::string>& guard_variables() {
  // These are unset at the start of every test, so values from the surrounding environment cannot
  // affect what the guard does.
  static const std::vector<std::string> names = {
      "KORVANTIS_SESSION_ID",
      "MORDALE_SESSION_ID",
      "KORVANTIS_SAFE_DELETE_SANDBOX",
      "KORVANTIS_SAFE_DELETE_ENABLED",
      "KORVANTIS_BROKERED_FS_HOOK_ENABLED",
      "KORVANTIS_SAFE_DELETE_REPORT_PATH",
      "KORVANTIS_SANDBOX_BROKER_IPC_ADDRESS",
      "KORVANTIS_SANDBOX_BROKER_SESSION_ID",
      "KORVANTIS_SANDBOX_BROKER_TOOL_CALL_ID",
      "KORVANTIS_TOOL_CALL_ID",
      "KORVANTIS_SANDBOX_BROKER_TRACE_ID",
      "KORVANTIS_SANDBOX_FILE_TOKEN_OPERATION_COMMAND",
      "KORVANTIS_SANDBOX_HOST_FILE_OPERATION_COMMAND",
      "KORVANTIS_SANDBOX_BROKER_READ_TIMEOUT_MS",
      "KORVANTIS_SAFE_DELETE_BULK_REPLAY_FILE",
      "KORVANTIS_SAFE_DELETE_BULK_GUARD",
      "KORVANTIS_NODE_BIN",
      "KORVANTIS_SAFE_DELETE_BULK_STATE_DIR",
      "KORVANTIS_NODE_RUN_AS_NODE",
      "KORVANTIS_FILE_BACKUP_ENABLED",
      "VAREN_TRASH_DIR",
      "BRISKOLAN_CONFIG_DIR",
      "XDG_DATA_HOME",
      "HOME",
      "TMPDIR",
      "TEMP",
      "TMP",
      "NODE_OPTIONS",
      "ELECTRON_RUN_AS_NODE",
  };
  return names;
}

void GuardTest::SetUp() {
  // The guard is reset first, so no wrapper from an earlier test is installed while the tree is
  // built.
  guard::testing::reset();
  for (const std::string& name : guard_variables()) unset_env(name);
#ifdef _WIN32
  // The working folder (the build tree): the guard's temporary roots on Windows are the
  // system's temporary folders.
  std::string pattern = guard::win::narrow(std::filesystem::current_path().wstring()) +
                        "\\qelvan-guard-XXXXXX";
#else
  std::string pattern = "/var/tmp/qelvan-guard-XXXXXX";
#endif
  // mkdtemp overwrites the XXXXXX in place, so pattern then holds the name of the folder it
  // created.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  base_ = pattern;
  home_ = base_ + "/home";
  data_home_ = home_ + "/.local/share";
  home_trash_ = data_home_ + "/Trash";
  work_ = base_ + "/work";
  trash_bin_dir_ = base_ + "/varen-trash";
  make_dir(home_);
  make_dir(work_);
  make_dir(trash_bin_dir_);
  // HOME points into the temporary tree, so nothing derived from HOME reaches the real home
  // folder.
  set_env("HOME", home_);
  // An empty program directory: the trash program is missing unless a test provides it.
  set_env("VAREN_TRASH_DIR", trash_bin_dir_);
}

void GuardTest::TearDown() {
  guard::testing::reset();
  // The guard has already been reset, so this removal uses the native rmtree. The environment is
  // restored only after that, from saved_env_.
  guard::native_primitives().rmtree(base_.c_str(), true, nullptr);
  for (const auto& [name, value] : saved_env_) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  saved_env_.clear();
}

void GuardTest::set_env(const std::string& name, const std::string& value) {
  // Only the first change to a name records its old value, so repeated sets still restore the
  // value from before the test. A variable that was unset is saved as nullopt and unset again in
  // TearDown.
  if (!saved_env_.count(name)) {
    const char* old = std::getenv(name.c_str());
    saved_env_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  ::setenv(name.c_str(), value.c_str(), 1);
}

void GuardTest::unset_env(const std::string& name) {
  if (!saved_env_.count(name)) {
    const char* old = std::getenv(name.c_str());
    saved_env_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  ::unsetenv(name.c_str());
}

void GuardTest::start_guard(const std::map<std::string, std::string>& env) {
  // The session id is set before the extra variables, so a test can override it. A start that
  // leaves the guard inactive is reported as a fatal failure.
  set_env("KORVANTIS_SESSION_ID", "session-1");
  for (const auto& [name, value] : env) set_env(name, value);
  guard::start();
  ASSERT_TRUE(guard::active());
}

#ifndef _WIN32
FakeBroker::FakeBroker(std::string socket_path, Responder responder)
    : path_(std::move(socket_path)), responder_(std::move(responder)) {
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
  ::unlink(path_.c_str());
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 16) != 0) {
    // On a bind or listen failure no thread starts, so the destructor has nothing to join.
    ADD_FAILURE() << "fake broker cannot listen on " << path_;
    return;
  }
  thread_ = std::thread([this] { serve(); });
}

FakeBroker::~FakeBroker() {
  // stop_ is set before the join, and serve checks it on every pass of its loop.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  ::close(listen_fd_);
  ::unlink(path_.c_str());
}

void FakeBroker::serve() {
  while (!stop_) {
    pollfd waiting{listen_fd_, POLLIN, 0};
    // The 50 ms poll timeout lets the loop notice stop_ even when no connection arrives.
    if (::poll(&waiting, 1, 50) <= 0) continue;
    int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // Reads one byte at a time until a newline or end of stream, and the newline is not kept.
    std::string line;
    char byte;
    while (::recv(client, &byte, 1, 0) == 1 && byte != '\n') line += byte;
    Responder responder;
    {
      // The line is recorded and the responder copied under the lock, then called outside it, so
      // set_responder and lines can run meanwhile.
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(line);
      responder = responder_;
    }
    // Parsed without exceptions, so a malformed line reaches the responder as a discarded JSON
    // value instead of ending the thread.
    auto request = nlohmann::json::parse(line, nullptr, false);
    // No responder means an empty answer, and the connection simply closes. MSG_NOSIGNAL on the
    // send keeps a client that already closed from raising SIGPIPE in the test process.
    std::string answer = responder ? responder(request) : std::string();
    ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
    ::close(client);
  }
}

std::vector<std::string> FakeBroker::lines() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

std::vector<nlohmann::json> FakeBroker::requests() {
  std::vector<nlohmann::json> parsed;
  // Parses with exceptions enabled, so a recorded line that is not JSON throws here.
  for (const std::string& line : lines()) parsed.push_back(nlohmann::json::parse(line));
  return parsed;
}

void FakeBroker::set_responder(Responder responder) {
  std::lock_guard<std::mutex> lock(mutex_);
  responder_ = std::move(responder);
}

#endif

std::string reply(const nlohmann::json& response) {
  // Ends the dumped JSON with a newline, the same delimiter serve uses to find the end of a
  // request.
  return response.dump() + "\n";
}

}  // namespace guard_test
