/*
 * Finds the program's read-only resources. resource_places tells an installed program (a web
 * folder beside the executable) from a development checkout, and locate_web_dir, require_web_dir
 * and _icon_file build their paths from that answer.
 */
#include "app/places.hpp"

#include <unistd.h>

#include <climits>
#include <filesystem>
#include <stdexcept>

#include "app/files.hpp"

#ifndef QELVAN_SOURCE_DIR
#define QELVAN_SOURCE_DIR "."
#endif

namespace qelvan {
namespace {

std::string executable_dir() {
  char buffer[PATH_MAX];
  // readlink adds no terminating null, so the returned length sizes the string. On failure the
  // working directory "." is used.
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return ".";
  return std::filesystem::path(std::string(buffer, static_cast<size_t>(n))).parent_path().string();
}

}  // namespace

ResourcePlaces resource_places() {
  std::string exe_dir = executable_dir();
  if (files::is_directory(exe_dir + "/web")) return {exe_dir, exe_dir};
  return {QELVAN_SOURCE_DIR, std::nullopt};
}

std::string locate_web_dir(const ResourcePlaces& places) {
  std::string in_application = places.application_dir + "/web";
  if (files::is_directory(in_application)) return in_application;
  if (places.resource_dir) return *places.resource_dir + "/web";
  return (std::filesystem::current_path() / "web").string();
}

void require_web_dir(const std::string& web_dir) {
  if (!files::is_directory(web_dir)) throw std::runtime_error("找不到网页目录 " + web_dir);
}

std::optional<std::string> _icon_file(const ResourcePlaces& places) {
  // For an installed program this is the executable's folder; for a checkout it is the project
  // folder.
  const std::string& base = places.resource_dir ? *places.resource_dir : places.application_dir;
  for (const std::string& candidate : {base + "/icon.ico", base + "/build/icon.ico"}) {
    if (files::exists(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace qelvan
