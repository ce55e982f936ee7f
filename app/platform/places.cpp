#include "app/platform/places.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <climits>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "app/platform/files.hpp"
#ifdef _WIN32
#include "guard/wide_path.hpp"
#endif

namespace qelvan {
namespace {

namespace fs = std::filesystem;

constexpr const char* kInstalledResources = "../share/qelvan";
// The line of a CMake build tree's cache that names the checkout it was configured from.
constexpr std::string_view kSourceDirKey = "CMAKE_HOME_DIRECTORY:INTERNAL=";

#ifdef _WIN32
// std::filesystem takes narrow strings in the ANSI code page on Windows; the program's paths
// are UTF-8, so they cross as UTF-16.
fs::path path_of(const std::string& utf8) { return fs::path(guard::win::widen(utf8)); }
std::string text_of(const fs::path& path) { return guard::win::narrow(path.wstring()); }

std::string executable_dir() {
  std::wstring buffer(32768, L'\0');
  DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  if (n == 0 || n >= buffer.size()) return ".";
  buffer.resize(n);
  return text_of(fs::path(buffer).parent_path());
}
#else
fs::path path_of(const std::string& utf8) { return fs::path(utf8); }
std::string text_of(const fs::path& path) { return path.string(); }

std::string executable_dir() {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return ".";
  return fs::path(std::string(buffer, static_cast<size_t>(n))).parent_path().string();
}
#endif

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

// These places appear in the log and in the message when the page is missing, so they are
// native paths: '/' written here (and by CMake in its cache) becomes the system's separator.
std::string native(std::string path) {
  for (char& c : path) {
    if (c == '/') c = kSeparator;
  }
  return path;
}

std::string join(const std::string& dir, const std::string& name) {
  return dir + kSeparator + native(name);
}

// The checkout a build tree was configured from, read from the tree's CMakeCache.txt, so that
// a program started from its build folder serves the checkout's page without any path being
// compiled in. Nothing when `dir` is not a build tree or its cache cannot be read.
std::optional<std::string> checkout_of_build_tree(const std::string& dir) {
  std::string cache_path = join(dir, "CMakeCache.txt");
  if (!files::exists(cache_path)) return std::nullopt;
  std::string cache;
  try {
    cache = files::read_all(cache_path);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  std::istringstream lines(cache);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind(kSourceDirKey, 0) != 0) continue;
    std::string source = line.substr(kSourceDirKey.size());
    if (!source.empty() && files::is_directory(source)) return native(source);
  }
  return std::nullopt;
}

}  // namespace

ResourcePlaces resource_places_for(const std::string& exe_dir) {
  std::string installed = text_of((path_of(exe_dir) / kInstalledResources).lexically_normal());
  if (files::is_directory(join(installed, "web"))) return {installed, installed};
  if (files::is_directory(join(exe_dir, "web"))) return {exe_dir, exe_dir};
  if (auto checkout = checkout_of_build_tree(exe_dir)) return {*checkout, std::nullopt};
  return {exe_dir, std::nullopt};
}

ResourcePlaces resource_places() { return resource_places_for(executable_dir()); }

std::string locate_web_dir(const ResourcePlaces& places) {
  std::string in_application = join(places.application_dir, "web");
  if (files::is_directory(in_application)) return in_application;
  if (places.resource_dir) return join(*places.resource_dir, "web");
  return text_of(fs::current_path() / "web");
}

void require_web_dir(const std::string& web_dir) {
  if (!files::is_directory(web_dir)) throw std::runtime_error("找不到网页目录 " + web_dir);
}

std::optional<std::string> _icon_file(const ResourcePlaces& places) {
  const std::string& base = places.resource_dir ? *places.resource_dir : places.application_dir;
  for (const std::string& candidate : {join(base, "icon.ico"), join(base, "build/icon.ico")}) {
    if (files::exists(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace qelvan
