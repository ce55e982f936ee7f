// Reading and saving the installation's settings (config.json): the model-service address and
// whether drafting is enabled.
#pragma once

#include <string>

#include "app/api/call.hpp"

namespace qelvan::api {

inline constexpr const char* MSG_SERVER_URL_NOT_TEXT = "服务地址必须是文本";
inline constexpr const char* MSG_SERVER_URL_UNUSABLE =
    "服务地址无效：应以 http:// 或 https:// 开头，例如 http://192.168.1.20:8000";

//! The model-service address as saved: trimmed, without any "/" at the end.
std::string clean_server_url(const std::string& text);
//! The audit detail of a settings save: the body's keys in order, ['a', 'b'].
std::string key_list_text(const Json& body);

//! GET /api/settings — {dataDir, serverUrl, aiEnabled, appVersion, dbFile}
void get_settings(Call& call);
//! POST /api/settings {serverUrl, aiEnabled}
void save_settings(Call& call);

}  // namespace qelvan::api
