// Windows: the program without its window yet. The start-up sequence runs in full, the API
// serves on its loopback address (named in the log, as on Linux) and the process stays until
// it is stopped (Ctrl+C, closing the console, or ending the process).
#include <windows.h>

#include <cstdio>
#include <string>

#include <spdlog/spdlog.h>

#include "app/window/window.hpp"

namespace qelvan {

void open_window(const std::string& url, const std::string& /*title*/,
                 const std::shared_ptr<spdlog::logger>& logger) {
  logger->info("本版本尚无桌面窗口，请在浏览器中打开 {}（按 Ctrl+C 结束）", url);
  logger->flush();
  std::string line = "请在浏览器中打开 " + url + " ，按 Ctrl+C 结束。\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  // Ctrl+C and closing the console end the process through the system's default handler.
  while (true) ::Sleep(INFINITE);
}

void _show_error(const std::string& title, const std::string& message) {
  std::string text = title + ": " + message + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

std::string window_failure_message(bool /*display_missing*/, const std::string& error) {
  return "无法创建桌面窗口。\n\n技术细节：" + error;
}

}  // namespace qelvan
