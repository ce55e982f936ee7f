/*
 * Builds the application's spdlog logger once per process under a mutex, with the rotating app.log
 * sink for info and above and standard error for warnings and above.
 */
#include <spdlog/spdlog.h>

#include "app/platform/config.hpp"
#include "app/platform/log_sinks.hpp"

namespace qelvan {
namespace {

constexpr std::size_t kLogMaxBytes = 2097152;
constexpr int kLogBackups = 3;

}  // namespace

std::shared_ptr<spdlog::logger> get_logger(const Layout& layout) {
  static std::mutex creation_mutex;
  std::lock_guard<std::mutex> lock(creation_mutex);
  // A registered logger with sinks is returned as is, so layout matters only on the first
  // creation. One without sinks is dropped and rebuilt.
  if (auto existing = spdlog::get(APP_NAME); existing && !existing->sinks().empty()) {
    return existing;
  }
  spdlog::drop(APP_NAME);
  auto file_sink =
      std::make_shared<SizeRotatingFileSink>(layout.logs + "/app.log", kLogMaxBytes, kLogBackups);
  auto stderr_sink = std::make_shared<StderrLineSink>();
  stderr_sink->set_level(spdlog::level::warn);
  auto logger = std::make_shared<spdlog::logger>(
      APP_NAME, spdlog::sinks_init_list{file_sink, stderr_sink});
  logger->set_level(spdlog::level::info);
  spdlog::register_logger(logger);
  return logger;
}

}  // namespace qelvan
