#include "app/platform/config.hpp"

#include <cstdlib>
#include <mutex>
#include <system_error>

#include "app/platform/files.hpp"
#include "app/formats/text.hpp"
#include "guard/environment.hpp"
#include "guard/file_primitives.hpp"

namespace qelvan {
namespace {

constexpr const char* kProbeName = ".qelvan_write_probe";
constexpr const char* kLegacyKey = "legacy_dir";
// The second backup folder, named by an administrator; absent until one is set.
constexpr const char* kBackupDirKey = "backup_dir";
// The team listener's settings; absent until an administrator sets them (off by default).
constexpr const char* kLanKeys[] = {"lan_enabled",      "lan_port",      "lan_subnets",
                                    "lan_idle_minutes", "lan_cert_file", "lan_key_file"};

// Saves from different request threads must never write config.json.tmp at the same time.
std::mutex save_mutex;

// Read through the guard's environment helper, which takes the UTF-16 environment on Windows,
// so a user folder with a Chinese name arrives intact.
std::string env_or_empty(const char* name) {
  return guard::env_value(name).value_or("");
}

#ifdef _WIN32
// Paths are shown to the user, so they are built with the system's own separator.
constexpr char kSeparator = '\\';
std::string native_separators(std::string path) {
  for (char& c : path) {
    if (c == '/') c = kSeparator;
  }
  return path;
}
#else
constexpr char kSeparator = '/';
std::string native_separators(std::string path) { return path; }
#endif

std::string join(const std::string& dir, const std::string& name) {
  if (!dir.empty() && (dir.back() == '/' || dir.back() == kSeparator)) return dir + name;
  return dir + kSeparator + name;
}

nlohmann::ordered_json default_config() {
  return nlohmann::ordered_json{{"server_url", ""}, {"ai_enabled", true}, {"first_run_done", false}};
}

}  // namespace

std::vector<std::string> candidate_dirs() {
  std::vector<std::string> candidates;
  std::string home_override = trim(env_or_empty("QELVAN_HOME"));
  if (!home_override.empty()) candidates.push_back(native_separators(home_override));
#ifdef _WIN32
  candidates.push_back("D:\\QELVAN");
  candidates.push_back("C:\\QELVAN");
  std::string local_app_data = env_or_empty("LOCALAPPDATA");
  if (local_app_data.empty()) local_app_data = join(env_or_empty("USERPROFILE"), "AppData\\Local");
  candidates.push_back(native_separators(join(local_app_data, APP_NAME)));
#else
  // Without drive letters the per-user data folder of the freedesktop layout stands in for the
  // local application-data folder, and it is the last resort.
  std::string data_home = env_or_empty("XDG_DATA_HOME");
  if (data_home.empty()) data_home = join(env_or_empty("HOME"), ".local/share");
  candidates.push_back(join(data_home, APP_NAME));
#endif
  return candidates;
}

bool _writable(const std::string& target) {
  try {
    files::make_dirs(target);
    std::string probe = join(target, kProbeName);
    files::write_all(probe, "ok");
    files::remove_file(probe);
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

std::string resolve_data_dir(bool create) {
  std::vector<std::string> candidates = candidate_dirs();
  if (!create) {
    for (const std::string& candidate : candidates) {
      if (files::is_directory(candidate)) return candidate;
    }
    return candidates.back();
  }
  for (const std::string& candidate : candidates) {
    if (_writable(candidate)) return candidate;
  }
  files::make_dirs(candidates.back());
  return candidates.back();
}

Layout ensure_layout(const std::string& data_dir) {
  Layout layout;
  layout.root = data_dir;
  layout.data = join(data_dir, "data");
  layout.files = join(data_dir, "files");
  layout.backup = join(data_dir, "backup");
  layout.logs = join(data_dir, "logs");
  layout.config = join(data_dir, "config.json");
  layout.db = join(layout.data, DB_FILENAME);
  for (const std::string* folder : {&layout.data, &layout.files, &layout.backup, &layout.logs}) {
    files::make_dirs(*folder);
  }
  if (!files::exists(layout.config)) save_config(data_dir, default_config());
  return layout;
}

nlohmann::ordered_json load_config(const std::string& data_dir) {
  nlohmann::ordered_json config = default_config();
  std::string path = join(data_dir, "config.json");
  if (!files::exists(path)) return config;
  nlohmann::ordered_json stored;
  try {
    stored = nlohmann::ordered_json::parse(files::read_all(path));
  } catch (const std::exception&) {
    return config;  // unreadable, not UTF-8 or not JSON: the defaults, file left as it is
  }
  if (!stored.is_object()) return config;
  for (auto& [key, value] : config.items()) {
    if (stored.contains(key)) value = stored[key];
  }
  if (stored.contains(kLegacyKey)) config[kLegacyKey] = stored[kLegacyKey];
  if (stored.contains(kBackupDirKey)) config[kBackupDirKey] = stored[kBackupDirKey];
  for (const char* key : kLanKeys) {
    if (stored.contains(key)) config[key] = stored[key];
  }
  return config;
}

std::string render_config(const nlohmann::ordered_json& config) {
  std::string text = config.dump(2, ' ', false);
#ifdef _WIN32
  std::string crlf;
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  text.swap(crlf);
#endif
  return text;
}

void save_config(const std::string& data_dir, const nlohmann::ordered_json& config) {
  std::string bytes = render_config(config);
  std::string path = join(data_dir, "config.json");
  std::string temporary = path + ".tmp";
  std::lock_guard<std::mutex> lock(save_mutex);
  files::write_all(temporary, bytes);
  files::replace(temporary, path);
}

}  // namespace qelvan
