/*
 * Formats spdlog records as one line each, with a local timestamp, milliseconds and an upper-case
 * level, and writes them to a size-rotated file or to standard error. The file sink keeps a
 * running byte count, size_, taken from the file's end when it opens and increased after each
 * complete write. Before a line that would bring the file to max_bytes_, it shifts the backups and
 * opens a fresh file. base_sink's mutex serialises the calls to sink_it_ and flush_.
 */
#include "app/platform/log_sinks.hpp"

#include <cerrno>
#include <chrono>
#include <system_error>

#include "app/platform/clock.hpp"
#include "app/platform/files.hpp"
#include "guard/file_primitives.hpp"

namespace qelvan {
namespace {

// trace folds into DEBUG, and every level past err, critical and off included, prints as CRITICAL.
const char* level_name(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
    case spdlog::level::debug:
      return "DEBUG";
    case spdlog::level::info:
      return "INFO";
    case spdlog::level::warn:
      return "WARNING";
    case spdlog::level::err:
      return "ERROR";
    default:
      return "CRITICAL";
  }
}

}  // namespace

std::string format_log_line(const spdlog::details::log_msg& msg) {
  using namespace std::chrono;
  // Only the millisecond remainder is kept: 1,234,567 ms since the epoch gives 567, printed as
  // ",567" after the seconds from format_local.
  auto millis = duration_cast<milliseconds>(msg.time.time_since_epoch()).count() % 1000;
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, ",%03d", static_cast<int>(millis));
  std::string line = clock::format_local(msg.time, "%Y-%m-%d %H:%M:%S") + fraction;
  line += " [";
  line += level_name(msg.level);
  line += "] ";
  line.append(msg.payload.data(), msg.payload.size());
  line += '\n';
  return line;
}

SizeRotatingFileSink::SizeRotatingFileSink(std::string path, std::size_t max_bytes, int backups)
    : path_(std::move(path)), max_bytes_(max_bytes), backups_(backups) {
  open();
}

SizeRotatingFileSink::~SizeRotatingFileSink() {
  if (file_ != nullptr) std::fclose(file_);
}

void SizeRotatingFileSink::open() {
  file_ = guard::primitives().fopen(path_.c_str(), "ab");
  if (file_ == nullptr) {
    throw std::system_error(errno, std::generic_category(), "open " + path_);
  }
  // Seeking to the end makes ftell report the existing length, so size_ continues from what
  // earlier runs wrote; a negative ftell counts as 0.
  std::fseek(file_, 0, SEEK_END);
  long position = std::ftell(file_);
  size_ = position > 0 ? static_cast<std::size_t>(position) : 0;
}

void SizeRotatingFileSink::rotate() {
  std::fclose(file_);
  file_ = nullptr;
  auto& table = guard::primitives();
  // With backups_ = 3, app.log.3 is deleted, .2 moves to .3, .1 to .2 and the live file to .1.
  // Working from the oldest means no rename lands on a file still waiting to move.
  std::string oldest = path_ + "." + std::to_string(backups_);
  if (files::exists(oldest)) table.remove(oldest.c_str());
  for (int i = backups_ - 1; i >= 1; --i) {
    std::string from = path_ + "." + std::to_string(i);
    if (files::exists(from)) table.replace(from.c_str(), (path_ + "." + std::to_string(i + 1)).c_str());
  }
  table.replace(path_.c_str(), (path_ + ".1").c_str());
  open();
}

void SizeRotatingFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  std::string line = format_log_line(msg);
#ifdef _WIN32
  // The file is written in binary mode, so the platform's line ending is put in here; standard
  // error is a text stream whose runtime does that itself.
  line.insert(line.size() - 1, 1, '\r');
#endif
  // The size_ > 0 test stops an empty file from rotating for a line longer than max_bytes_. With a
  // limit of 2,097,152 and size_ at 2,097,100, a 60-byte line rotates first.
  if (size_ > 0 && size_ + line.size() >= max_bytes_) rotate();
  // A short write leaves size_ unchanged, so only bytes fully written count toward rotation.
  if (std::fwrite(line.data(), 1, line.size(), file_) == line.size()) size_ += line.size();
  std::fflush(file_);
}

void SizeRotatingFileSink::flush_() { std::fflush(file_); }

// Writes the same line text as the file sink; which levels reach it depends on the level set by
// whoever creates the sink.
void StderrLineSink::sink_it_(const spdlog::details::log_msg& msg) {
  std::string line = format_log_line(msg);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void StderrLineSink::flush_() { std::fflush(stderr); }

}  // namespace qelvan
