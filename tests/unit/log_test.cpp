// The application log: line form, level routing to the file and standard error, rotation.
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "app/config.hpp"
#include "app/files.hpp"
#include "app/log_sinks.hpp"

namespace fs = std::filesystem;
using qelvan::files::read_all;

namespace {

std::string make_temp_dir() {
  char pattern[] = "/tmp/qelvan-log-XXXXXX";
  return ::mkdtemp(pattern);
}

// Captures what is written to standard error while alive.
class StderrCapture {
 public:
  StderrCapture() : path_(make_temp_dir() + "/stderr") {
    std::fflush(stderr);
    saved_ = ::dup(2);
    FILE* target = std::fopen(path_.c_str(), "w");
    ::dup2(fileno(target), 2);
    std::fclose(target);
  }
  std::string finish() {
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    return read_all(path_);
  }

 private:
  std::string path_;
  int saved_;
};

}  // namespace

TEST(ApplicationLog, LevelsGoToTheRightOutputsOnceEach) {
  std::string dir = make_temp_dir();
  qelvan::Layout layout = qelvan::ensure_layout(dir);
  StderrCapture capture;
  auto log = qelvan::get_logger(layout);
  auto again = qelvan::get_logger(layout);
  EXPECT_EQ(log.get(), again.get());
  EXPECT_EQ(log->sinks().size(), 2u);
  log->info("数据目录：{}", "D:\\QELVAN");
  log->warn("警告一行");
  log->error("原生窗口启动失败：{}", "boom");
  std::string err = capture.finish();
  std::string file = read_all(layout.logs + "/app.log");

  const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \[(INFO|WARNING|ERROR)\] .*\n)");
  std::smatch m;
  std::string rest = file;
  int lines = 0;
  while (std::regex_search(rest, m, line, std::regex_constants::match_continuous)) {
    ++lines;
    rest = m.suffix();
  }
  EXPECT_EQ(lines, 3);
  EXPECT_TRUE(rest.empty()) << rest;
  EXPECT_NE(file.find(" [INFO] 数据目录：D:\\QELVAN\n"), std::string::npos);
  EXPECT_NE(file.find(" [WARNING] 警告一行\n"), std::string::npos);
  EXPECT_EQ(err.find("数据目录"), std::string::npos) << "INFO must not reach stderr";
  EXPECT_NE(err.find(" [WARNING] 警告一行\n"), std::string::npos);
  EXPECT_NE(err.find(" [ERROR] 原生窗口启动失败：boom\n"), std::string::npos);
  EXPECT_EQ(err.find("警告一行"), err.rfind("警告一行")) << "written once";
  fs::remove_all(dir);
}

TEST(ApplicationLog, RotatesBySizeKeepingThreeBackups) {
  std::string dir = make_temp_dir();
  std::string path = dir + "/app.log";
  // One formatted line is 24 bytes of prefix plus the message and a line end.
  auto sink = std::make_shared<qelvan::SizeRotatingFileSink>(path, 100, 3);
  spdlog::logger log("rotation-test", sink);
  std::vector<std::string> messages;
  for (int i = 0; i < 6; ++i) {
    messages.push_back("message-" + std::to_string(i) + std::string(40, 'x'));
    log.info(messages.back());
  }
  // Each 80-byte line fills more than half the limit, so every line after the first rotates.
  EXPECT_NE(read_all(path).find(messages[5]), std::string::npos);
  EXPECT_NE(read_all(path + ".1").find(messages[4]), std::string::npos);
  EXPECT_NE(read_all(path + ".2").find(messages[3]), std::string::npos);
  EXPECT_NE(read_all(path + ".3").find(messages[2]), std::string::npos);
  EXPECT_FALSE(fs::exists(path + ".4"));
  fs::remove_all(dir);
}

TEST(ApplicationLog, FirstLineIntoEmptyFileNeverRotates) {
  std::string dir = make_temp_dir();
  std::string path = dir + "/app.log";
  auto sink = std::make_shared<qelvan::SizeRotatingFileSink>(path, 10, 3);
  spdlog::logger log("rotation-empty", sink);
  log.info("a line longer than the whole limit");
  EXPECT_FALSE(fs::exists(path + ".1"));
  EXPECT_NE(read_all(path).find("a line longer"), std::string::npos);
  fs::remove_all(dir);
}
