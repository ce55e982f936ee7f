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

// The log's lines end with the platform's line ending, in the file and on standard error.
#ifdef _WIN32
const std::string kLineEnd = "\r\n";
#else
const std::string kLineEnd = "\n";
#endif

std::string make_temp_dir() {
  char pattern[] = "/tmp/qelvan-log-XXXXXX";
  return ::mkdtemp(pattern);
}

// Captures what is written to standard error while alive.
class StderrCapture {
 public:
  StderrCapture() : dir_(make_temp_dir()), path_(dir_ + "/stderr") {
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
    std::string captured = read_all(path_);
    fs::remove_all(dir_);
    return captured;
  }

 private:
  std::string dir_;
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
  EXPECT_TRUE(file.ends_with(kLineEnd));
  std::istringstream lines(file);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    EXPECT_TRUE(is_log_line(line)) << line;
    // Every line ends the same way: no bare LF inside a file of CR LF lines, no CR elsewhere.
    EXPECT_EQ(line.ends_with('\r'), kLineEnd == "\r\n") << line;
  }
  EXPECT_EQ(count, 3);
  EXPECT_NE(file.find(" [INFO] 数据目录：D:\\QELVAN" + kLineEnd), std::string::npos);
  EXPECT_NE(file.find(" [WARNING] 警告一行" + kLineEnd), std::string::npos);
  EXPECT_EQ(err.find("数据目录"), std::string::npos) << "INFO must not reach stderr";
  EXPECT_NE(err.find(" [WARNING] 警告一行" + kLineEnd), std::string::npos);
  EXPECT_NE(err.find(" [ERROR] 原生窗口启动失败：boom" + kLineEnd), std::string::npos);
  EXPECT_EQ(err.find("警告一行"), err.rfind("警告一行")) << "written once";
  // The log is let go first: Windows removes no folder with an open file in it.
  log.reset();
  again.reset();
  spdlog::drop(qelvan::APP_NAME);
  fs::remove_all(dir);
}

TEST(ApplicationLog, RotatesBySizeKeepingThreeBackups) {
  std::string dir = make_temp_dir();
  std::string path = dir + "/app.log";
  // One formatted line is 24 bytes of prefix plus the message and a line end.
  std::vector<std::string> messages;
  {
    auto sink = std::make_shared<qelvan::SizeRotatingFileSink>(path, 100, 3);
    spdlog::logger log("rotation-test", sink);
    for (int i = 0; i < 6; ++i) {
      messages.push_back("message-" + std::to_string(i) + std::string(40, 'x'));
      log.info(messages.back());
    }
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
  {
    auto sink = std::make_shared<qelvan::SizeRotatingFileSink>(path, 10, 3);
    spdlog::logger log("rotation-empty", sink);
    log.info("a line longer than the whole limit");
  }
  EXPECT_FALSE(fs::exists(path + ".1"));
  EXPECT_NE(read_all(path).find("a line longer"), std::string::npos);
  fs::remove_all(dir);
}
