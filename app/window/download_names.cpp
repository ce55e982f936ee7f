/*
 * Builds download paths. download_folder picks the folder, safe_download_name reduces a suggested
 * name to one plain file name, and unique_download_path probes the file system for a name not yet
 * taken in that folder.
 */
#include "app/window/download_names.hpp"

#include "app/formats/file_names.hpp"
#include "app/platform/files.hpp"

namespace qelvan {
namespace {

std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::string download_folder(const std::optional<std::string>& configured, const std::string& home) {
  std::string clean_home = without_trailing_slashes(home);
  if (configured && !configured->empty()) {
    std::string folder = without_trailing_slashes(*configured);
    // Compared after trimming, so a configured "/home/a/" with home "/home/a" counts as home and
    // yields "/home/a/Downloads".
    if (folder != clean_home) return folder;
  }
  return clean_home + "/Downloads";
}

std::string safe_download_name(const std::string& suggested) {
  std::string name = suggested;
  // Both separators are cut, so "..\x\a.txt" gives "a.txt".
  std::size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  std::string clean = without_hidden_characters(name);
  if (clean.empty() || clean == "." || clean == "..") return "下载文件";
  return unreserved_file_name(clean);
}

std::string unique_download_path(const std::string& folder, const std::string& name) {
  std::string first = folder + "/" + name;
  if (!files::exists(first)) return first;
  // The extension is what follows the last dot, unless that dot starts the name (.bashrc).
  std::size_t dot = name.rfind('.');
  // For example, "report.pdf" gives "report (1).pdf", "a.tar.gz" gives "a.tar (1).gz", and
  // ".bashrc" gives ".bashrc (1)".
  std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
  // Numbers are tried upward with no upper bound until a path does not exist.
  for (int n = 1;; ++n) {
    std::string candidate = folder + "/" + stem + " (" + std::to_string(n) + ")" + ext;
    if (!files::exists(candidate)) return candidate;
  }
}

}  // namespace qelvan
