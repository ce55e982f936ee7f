/*
 * Decides which deletions skip the safe-delete path and stay native, and loads the set of paths
 * recorded for bulk replay. All checks use the comparison form from path_for_compare. The
 * temporary roots come from state().temp_roots and the replay set from state().bulk_replay.
 * _should_bypass_safe_delete tries three rules in turn: under a temporary root, inside an
 * installer backup directory, or inside the managed environment's site directory while its
 * installer runs.
 */
#include "guard/bypass.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "guard/environment.hpp"
#include "guard/paths.hpp"
#include "guard/platform.hpp"
#include "guard/state.hpp"
#ifdef _WIN32
#include "guard/posix_win.hpp"
#endif

namespace guard {
namespace {

#ifdef _WIN32
constexpr bool kWindowsPaths = true;
#else
constexpr bool kWindowsPaths = false;
#endif

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool starts_with(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool ends_with(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string read_through_native_open(const std::string& path) {
  // Reads through the saved fopen entry rather than the brokered wrapper, so loading the replay
  // file is not itself gated.
  std::FILE* file = saved().fopen(path.c_str(), "rb");
  if (file == nullptr) throw std::runtime_error("unreadable");
  std::string bytes;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
  bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) throw std::runtime_error("unreadable");
  return bytes;
}

}  // namespace

std::vector<std::string> _build_os_tmp_dirs() {
  std::vector<std::string> candidates = {platform().standard_temp_dir()};
  if (!kWindowsPaths) {
    candidates.emplace_back("/tmp");
    candidates.emplace_back("/private/tmp");
  }
  std::vector<std::string> roots;
  for (const std::string& candidate : candidates) {
    if (candidate.empty()) continue;
    std::string cmp = path_for_compare(candidate);
    // A root such as "/" is its own dirname and is skipped; a candidate equal to an earlier one is
    // dropped, so first appearance sets the order.
    if (dirname(cmp) == cmp || !is_directory(cmp)) continue;
    bool known = false;
    for (const std::string& root : roots) known = known || root == cmp;
    if (!known) roots.push_back(cmp);
  }
  return roots;
}

bool _is_under_os_tmp_dir(const std::string& cmp) {
  for (const std::string& root : state().temp_roots) {
    if (is_under_root(cmp, root)) return true;
  }
  return false;
}

bool _is_installer_backup_dir(const std::string& cmp) {
  std::vector<std::string> parts = split_components(cmp);
  // Needs a component after the marker, so ".../site-packages/~tmp" matches while
  // ".../site-packages" alone does not.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i] != "site-packages" && parts[i] != "dist-packages") continue;
    const std::string& next = parts[i + 1];
    if (starts_with(next, "~") || starts_with(next, "accesstest_deleteme")) return true;
  }
  return false;
}

bool entry_program_is_installer(std::string entry, std::string expected, bool windows) {
  if (windows) {
    if (ends_with(entry, ".exe")) entry.resize(entry.size() - 4);
    if (ends_with(expected, ".exe")) expected.resize(expected.size() - 4);
  }
  return entry == expected;
}

bool inside_managed_site_dir(const std::vector<std::string>& relative, bool windows) {
  if (windows) {
    // E.g. lib/site-packages/pkg qualifies on Windows; elsewhere lib/python3/site-packages/pkg
    // does, but lib/python3/site-packages alone has too few parts.
    return relative.size() >= 3 && relative[0] == "lib" && relative[1] == "site-packages";
  }
  return relative.size() >= 4 && relative[0] == "lib" && starts_with(relative[1], "python") &&
         (relative[2] == "site-packages" || relative[2] == "dist-packages");
}

bool _is_managed_env_installer_path(const std::string& cmp) {
  auto config_dir = env_value("BRISKOLAN_CONFIG_DIR");
  if (!config_dir) return false;
  std::string managed = path_for_compare(join(*config_dir, "binaries/python/envs/default"));
  auto prefix = platform().environment_prefix();
  // Applies only when the running environment's prefix is the managed one under the
  // configuration-directory variable.
  if (!prefix || path_for_compare(*prefix) != managed) return false;
  auto entry = platform().entry_program();
  if (!entry) return false;
  // The installer path is built from the comparison form and compared again in that form, so both
  // sides match in case and separators.
  std::string installer = join(managed, kWindowsPaths ? "Scripts/pip.exe" : "bin/pip");
  if (!entry_program_is_installer(path_for_compare(*entry), path_for_compare(installer),
                                  kWindowsPaths))
    return false;
  if (!is_under_root(cmp, managed)) return false;
  return inside_managed_site_dir(split_components(relpath(cmp, managed)), kWindowsPaths);
}

bool _should_bypass_safe_delete(const std::string& path) {
  std::string cmp = path_for_compare(path);
  return _is_under_os_tmp_dir(cmp) || _is_installer_backup_dir(cmp) ||
         _is_managed_env_installer_path(cmp);
}

std::unordered_set<std::string> _load_bulk_replay_paths() {
  const auto& file = state().config.bulk_replay_file;
  if (!file) return {};
  try {
    // Any failure to open, read or parse the file yields an empty set instead of an error.
    auto value = nlohmann::json::parse(read_through_native_open(*file));
    if (!value.is_array()) return {};
    std::unordered_set<std::string> paths;
    for (const auto& element : value) {
      if (element.is_string()) paths.insert(path_for_compare(element.get<std::string>()));
    }
    return paths;
  } catch (const std::exception&) {
    return {};
  }
}

bool _was_deleted_before_bulk_replay(const std::string& path) {
  const auto& replay = state().bulk_replay;
  // An empty set answers at once without computing a comparison form.
  return !replay.empty() && replay.count(path_for_compare(path)) > 0;
}

}  // namespace guard
