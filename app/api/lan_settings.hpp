// The team listener's settings in config.json (lan_enabled, lan_port, lan_subnets,
// lan_idle_minutes, lan_cert_file, lan_key_file): read with their defaults, and changed from
// the settings endpoint's body after every value has been checked.
#pragma once

#include <string>
#include <vector>

#include "app/api/http/envelope.hpp"

namespace qelvan::api {

inline constexpr int DEFAULT_LAN_PORT = 8443;
inline constexpr int DEFAULT_LAN_IDLE_MINUTES = 120;
inline constexpr int MIN_LAN_IDLE_MINUTES = 5;
inline constexpr int MAX_LAN_IDLE_MINUTES = 1440;

inline constexpr const char* MSG_LAN_NEEDS_SUPER = "只有平台管理员可以设置局域网共享";
inline constexpr const char* MSG_LAN_PORT = "局域网共享端口应为 1 到 65535 之间的整数";
inline constexpr const char* MSG_LAN_SUBNETS = "允许访问的网段应为网段文本的列表";
inline constexpr const char* MSG_LAN_IDLE = "空闲自动退出时间应为 5 到 1440 之间的整数（分钟）";
inline constexpr const char* MSG_LAN_CERT_PAIR = "请同时填写证书文件和私钥文件，或都留空以使用自动生成的证书";
inline constexpr const char* MSG_LAN_PATH_NOT_TEXT = "证书文件和私钥文件应为文件路径文本";

struct LanSettings {
  bool enabled = false;
  int port = DEFAULT_LAN_PORT;
  //! CIDR texts; empty means the machine's own subnets.
  std::vector<std::string> subnets;
  int idle_minutes = DEFAULT_LAN_IDLE_MINUTES;
  //! Both empty: the generated pair.
  std::string cert_file;
  std::string key_file;

  bool provided_certificate() const { return !cert_file.empty(); }
};

//! The settings in `config`; a missing or unusable value reads as its default.
LanSettings read_lan_settings(const Json& config);

//! True when `body` names any of the settings (camelCase as the other settings, or the
//! config.json names).
bool names_lan_settings(const Json& body);

//! Checks the settings that `body` names and writes them into `config`; refuses (400) with the
//! first problem, before anything is written. A provided certificate pair is read and checked
//! here, so one that could not serve is never saved.
void merge_lan_settings(const Json& body, Json& config);

//! The settings as the settings answer shows them (lanEnabled, lanPort, lanSubnets,
//! lanIdleMinutes, lanCertFile, lanKeyFile) added to `answer`.
void add_lan_settings(const LanSettings& settings, Json& answer);

//! Reads a provided pair from its files and checks it (tls_certificate.hpp); throws
//! ValidationError in Chinese.
void check_provided_pair(const std::string& cert_file, const std::string& key_file);

}  // namespace qelvan::api
