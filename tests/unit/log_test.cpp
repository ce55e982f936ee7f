// The application log: line form, level routing to the file and standard error, rotation.
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <filesystem>
#include <cctype>
#include <sstream>

#include "app/platform/config.hpp"
#include "app/platform/files.hpp"
#include "app/platform/log_sinks.hpp"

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

// True for "YYYY-MM-DD HH:MM:SS,mmm [LEVEL] message" with a known level name.
bool is_log_line(const std::string& line) {
  const std::string shape = "dddd-dd-dd dd:dd:dd,ddd [";
  if (line.size() <= shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    bool digit = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
    if (shape[i] == 'd' ? !digit : line[i] != shape[i]) return false;
  }
  std::string rest = line.substr(shape.size());
  for (const char* level : {"INFO] ", "WARNING] ", "ERROR] "}) {
    if (rest.rfind(level, 0) == 0) return true;
  }
  return false;
}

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

  ASSERT_FALSE(file.empty());
  EXPECT_EQ(file.back(), '\n');
  std::istringstream lines(file);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    EXPECT_TRUE(is_log_line(line)) << line;
  }
  EXPECT_EQ(count, 3);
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
