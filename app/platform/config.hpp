// Data directory, folder layout, config.json, fixed constants and the application log.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace spdlog {
class logger;
}

namespace qelvan {

inline constexpr const char* APP_NAME = "QELVAN";
inline constexpr const char* APP_TITLE = "保险诉讼追偿案件管理系统";
inline constexpr const char* APP_VERSION = "1.0.0";
inline constexpr const char* DB_FILENAME = "qelvan.db";
inline constexpr int MAX_UPLOAD_MB = 50;
inline constexpr std::int64_t MAX_UPLOAD_BYTES = std::int64_t{MAX_UPLOAD_MB} * 1024 * 1024;

//! The data directory's paths, as native paths.
struct Layout {
  std::string root;
  std::string data;
  std::string files;
  std::string backup;
  std::string logs;
  std::string config;
  std::string db;
};

//! Ordered candidate data directories.
std::vector<std::string> candidate_dirs();
//! True when `target` can be created (or exists) and a file written into it and deleted.
bool _writable(const std::string& target);
//! The data directory; with `create` the first writable candidate (made when missing).
std::string resolve_data_dir(bool create = true);
//! Creates the layout folders and the default config.json; returns the paths.
Layout ensure_layout(const std::string& data_dir);
//! The configuration record: the three defaults in order, overlaid by the file's known keys.
nlohmann::ordered_json load_config(const std::string& data_dir);
//! Replaces config.json atomically with `config` (all of its keys).
void save_config(const std::string& data_dir, const nlohmann::ordered_json& config);
//! The config.json bytes for `config` (two-space indent, no final newline).
std::string render_config(const nlohmann::ordered_json& config);
//! The application log "QELVAN"; safe to call more than once.
std::shared_ptr<spdlog::logger> get_logger(const Layout& layout);

}  // namespace qelvan
