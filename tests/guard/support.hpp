// Shared support of the guard tests: a scratch area outside every temporary root with a
// private home, environment handling, file helpers and a fake broker on a Unix socket.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace guard_test {

void write_file(const std::string& path, const std::string& bytes, mode_t mode = 0644);
std::string read_file(const std::string& path);
bool exists(const std::string& path);
bool is_directory(const std::string& path);
//! Sorted entry names of a directory (empty when it cannot be listed).
std::vector<std::string> list_dir(const std::string& path);
void make_dir(const std::string& path);
#ifndef _WIN32
//! A script that runs under /bin/sh.
void write_script(const std::string& path, const std::string& body);
#endif

//! True when `text` has the shape of `pattern`, where '9' stands for any digit and every other
//! character for itself.
bool has_shape(const std::string& text, const std::string& pattern);

//! Every variable the guard reads, plus the ones that steer the temporary directory and home.
const std::vector<std::string>& guard_variables();

class GuardTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  //! Sets a variable for this test (restored afterwards).
  void set_env(const std::string& name, const std::string& value);
  void unset_env(const std::string& name);
  //! Sets the session variable and starts the guard.
  void start_guard(const std::map<std::string, std::string>& env = {});

  //! The scratch directory: under /var/tmp (Windows: the working folder), which is no
  //! temporary root for the guard.
  std::string base_;
  std::string home_;
  std::string data_home_;
  std::string home_trash_;
  std::string work_;
  std::string trash_bin_dir_;

 private:
  std::map<std::string, std::optional<std::string>> saved_env_;
};

#ifndef _WIN32
//! A broker on a Unix-domain socket: records each request line and answers with what the
//! responder returns (sent as it is; add the line feed yourself).
class FakeBroker {
 public:
  using Responder = std::function<std::string(const nlohmann::json& request)>;

  explicit FakeBroker(std::string socket_path, Responder responder);
  ~FakeBroker();
  FakeBroker(const FakeBroker&) = delete;
  FakeBroker& operator=(const FakeBroker&) = delete;

  std::vector<std::string> lines();
  std::vector<nlohmann::json> requests();
  void set_responder(Responder responder);

 private:
  void serve();

  std::string path_;
  int listen_fd_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  Responder responder_;
  std::vector<std::string> lines_;
  std::thread thread_;
};

#endif

//! The response line for a JSON object.
std::string reply(const nlohmann::json& response);

}  // namespace guard_test
