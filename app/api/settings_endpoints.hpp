// Reading and saving the installation's settings (config.json): the model-service address and
// whether drafting is enabled, and the second backup folder.
#pragma once

#include <string>

#include "app/api/call.hpp"

namespace qelvan::api {

inline constexpr const char* MSG_SERVER_URL_NOT_TEXT = "服务地址必须是文本";
inline constexpr const char* MSG_BACKUP_DIR_NOT_TEXT = "第二备份文件夹必须是文本";
inline constexpr const char* MSG_BACKUP_DIR_NOT_ABSOLUTE = "第二备份文件夹必须是完整路径（例如 /media/usb/备份）";
inline constexpr const char* MSG_SERVER_URL_UNUSABLE =
    "服务地址无效：应以 http:// 或 https:// 开头，例如 http://192.168.1.20:8000";

//! The model-service address as saved: trimmed, without any "/" at the end.
std::string clean_server_url(const std::string& text);
//! The audit detail of a settings save: the body's keys in order, ['a', 'b'].
std::string key_list_text(const Json& body);

//! The second backup folder of a settings body: trimmed text, "" for a false value (no second
//! folder); a true value that is not text, or a relative path, is refused.
std::string checked_backup_dir(const Json& given);

//! GET /api/settings — {dataDir, serverUrl, aiEnabled, appVersion, dbFile, backupDir}
void get_settings(Call& call);
//! POST /api/settings {serverUrl, aiEnabled, backupDir}
void save_settings(Call& call);

}  // namespace qelvan::api
