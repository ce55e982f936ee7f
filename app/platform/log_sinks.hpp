// Log outputs of the application log: one line per record,
// "YYYY-MM-DD HH:MM:SS,mmm [LEVEL] message".
#pragma once

#include <spdlog/sinks/base_sink.h>

#include <cstdio>
#include <mutex>
#include <string>

namespace qelvan {

//! The record as one line of the application log, line end included.
std::string format_log_line(const spdlog::details::log_msg& msg);

//! `app.log` rotating by size into `app.log.1` (newest) … `app.log.N` (oldest); its lines end
//! with the platform's line ending (CR LF on Windows).
class SizeRotatingFileSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  SizeRotatingFileSink(std::string path, std::size_t max_bytes, int backups);
  ~SizeRotatingFileSink() override;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  void open();
  void rotate();

  std::string path_;
  std::size_t max_bytes_;
  int backups_;
  std::FILE* file_ = nullptr;
  std::size_t size_ = 0;
};

//! Standard error with the same line form.
class StderrLineSink : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;
};

}  // namespace qelvan
