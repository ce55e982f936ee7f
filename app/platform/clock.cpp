/*
 * Gives the application its current time: the wall clock, or an instant fixed with set_fixed.
 * Reads and writes of that instant share one mutex, so a test thread can fix the clock while
 * others read it. The remaining functions format or parse local time around it.
 */
#include "app/platform/clock.hpp"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>
#ifdef _WIN32
#include "guard/posix_win.hpp"
#endif

namespace qelvan::clock {
namespace {

std::mutex fixed_mutex;
std::optional<TimePoint> fixed_instant;

}  // namespace

TimePoint now() {
  std::lock_guard<std::mutex> lock(fixed_mutex);
  return fixed_instant ? *fixed_instant : std::chrono::system_clock::now();
}

double epoch_seconds() {
  auto since = now().time_since_epoch();
  return std::chrono::duration<double>(since).count();
}

std::string format_local(TimePoint t, const char* format) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  localtime_r(&seconds, &local);
  char buffer[64];
  // strftime returns 0 when the text does not fit in 64 bytes, so such a result becomes an empty
  // string.
  size_t n = std::strftime(buffer, sizeof buffer, format, &local);
  return std::string(buffer, n);
}

std::string today_iso() { return format_local(now(), "%Y-%m-%d"); }

std::string now_iso() { return format_local(now(), "%Y-%m-%dT%H:%M:%S"); }

void set_fixed(std::optional<TimePoint> t) {
  std::lock_guard<std::mutex> lock(fixed_mutex);
  fixed_instant = t;
}

void set_fixed_local(const std::string& local_date_time) {
  std::tm local{};
  std::sscanf(local_date_time.c_str(), "%d-%d-%d %d:%d:%d", &local.tm_year, &local.tm_mon,
              &local.tm_mday, &local.tm_hour, &local.tm_min, &local.tm_sec);
  local.tm_year -= 1900;
  local.tm_mon -= 1;
  // -1 lets mktime work out daylight saving itself. Fields missing from the text stay 0 from the
  // zeroed tm.
  local.tm_isdst = -1;
  set_fixed(std::chrono::system_clock::from_time_t(std::mktime(&local)));
}

}  // namespace qelvan::clock
