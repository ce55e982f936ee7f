/*
 * Reads, checks and reports the LAN listener's settings kept in config.json. read_lan_settings is
 * lenient: a stored value it cannot use reads as its default, and half a certificate pair is
 * dropped. merge_lan_settings is strict: it stages each accepted change in a separate object and
 * copies them into the config only after every check has passed, so a refusal leaves the config as
 * it was. Bodies may use camelCase or the config.json spelling, and add_lan_settings writes the
 * camelCase names back.
 */
#include "app/api/lan_settings.hpp"

#include "app/api/call.hpp"
#include "app/formats/text.hpp"
#include "app/platform/clock.hpp"
#include "app/platform/files.hpp"
#include "app/platform/subnets.hpp"
#include "app/platform/tls_certificate.hpp"

namespace qelvan::api {
namespace {

//! The body's value under the camelCase name, else the config.json name; null when neither.
const Json* member(const Json& body, const char* camel, const char* snake) {
  // camelCase wins: a body holding both "lanPort" and "lan_port" uses lanPort's value, and the
  // other is never looked at.
  if (auto found = body.find(camel); found != body.end()) return &*found;
  if (auto found = body.find(snake); found != body.end()) return &*found;
  return nullptr;
}

//! A whole number from `min` to `max`, as a JSON number or decimal text.
std::optional<int> whole_number(const Json& value, int min, int max) {
  long long number = 0;
  if (value.is_number_integer()) {
    number = value.get<long long>();
  } else if (value.is_number_float()) {
    double d = value.get<double>();
    // A float counts only when it has no fractional part: 8443.0 gives 8443, while 8443.5 is
    // refused.
    if (d != static_cast<double>(static_cast<long long>(d))) return std::nullopt;
    number = static_cast<long long>(d);
  } else if (value.is_string()) {
    // Decimal text such as "8443" is accepted; any text parse_integer rejects makes the value
    // unusable.
    auto parsed = parse_integer(value.get<std::string>());
    if (!parsed) return std::nullopt;
    number = *parsed;
  } else {
    return std::nullopt;
  }
  // The range is checked on the long long before narrowing, so a port of 70000 is refused, and the
  // cast to int below always stays within range.
  if (number < min || number > max) return std::nullopt;
  return static_cast<int>(number);
}

// Any exception from reading becomes a ValidationError that names what was read and its path, so
// callers catch one error type.
std::string read_file_or_refuse(const std::string& path, const char* what) {
  try {
    return files::read_all(path);
  } catch (const std::exception&) {
    throw ValidationError(std::string("无法读取") + what + "：" + path);
  }
}

//! A checked path text: absent or false is empty, else trimmed text.
std::string path_text(const Json* value) {
  // A missing member, or one truthy reports as false, means no path, which merge_lan_settings
  // takes as clearing that file.
  if (value == nullptr || !truthy(*value)) return "";
  if (!value->is_string()) refuse(MSG_LAN_PATH_NOT_TEXT);
  // The trimmed text may be empty, which later counts the same as no path.
  return trim(value->get<std::string>());
}

}  // namespace

LanSettings read_lan_settings(const Json& config) {
  LanSettings settings;
  // A present but falsy value turns the listener off; an absent key keeps the false default.
  if (auto it = config.find("lan_enabled"); it != config.end()) settings.enabled = truthy(*it);
  if (auto it = config.find("lan_port"); it != config.end()) {
    // A stored port that is unusable, such as 0 or "abc", reads as DEFAULT_LAN_PORT (8443) instead
    // of failing.
    settings.port = whole_number(*it, 1, 65535).value_or(DEFAULT_LAN_PORT);
  }
  // A non-array value is ignored whole. Within an array, each item that is not a string or fails
  // parse_subnet is dropped on its own, and the kept text is the trimmed original.
  if (auto it = config.find("lan_subnets"); it != config.end() && it->is_array()) {
    for (const Json& item : *it) {
      if (item.is_string() && parse_subnet(trim(item.get<std::string>()))) {
        settings.subnets.push_back(trim(item.get<std::string>()));
      }
    }
  }
  if (auto it = config.find("lan_idle_minutes"); it != config.end()) {
    // A value outside 5 to 1440, such as 2, reads as 120.
    settings.idle_minutes = whole_number(*it, MIN_LAN_IDLE_MINUTES, MAX_LAN_IDLE_MINUTES)
                                .value_or(DEFAULT_LAN_IDLE_MINUTES);
  }
  auto text = [&](const char* key) {
    auto it = config.find(key);
    return it != config.end() && it->is_string() ? trim(it->get<std::string>()) : std::string();
  };
  settings.cert_file = text("lan_cert_file");
  settings.key_file = text("lan_key_file");
  // Half a pair is no pair: the generated one serves.
  if (settings.cert_file.empty() || settings.key_file.empty()) {
    settings.cert_file.clear();
    settings.key_file.clear();
  }
  return settings;
}

bool names_lan_settings(const Json& body) {
  // These six pairs must match the members merge_lan_settings reads; a name left out here would
  // not be seen as a LAN change.
  for (auto [camel, snake] : {std::pair{"lanEnabled", "lan_enabled"}, {"lanPort", "lan_port"},
                              {"lanSubnets", "lan_subnets"},
                              {"lanIdleMinutes", "lan_idle_minutes"},
                              {"lanCertFile", "lan_cert_file"}, {"lanKeyFile", "lan_key_file"}}) {
    if (member(body, camel, snake) != nullptr) return true;
  }
  return false;
}

void check_provided_pair(const std::string& cert_file, const std::string& key_file) {
  // The certificate is read first, so when both files are unreadable the error names the
  // certificate file.
  std::string certificate = read_file_or_refuse(cert_file, "证书文件");
  std::string key = read_file_or_refuse(key_file, "私钥文件");
  // The pair is checked against the current time in whole seconds.
  tls::check_pem_pair(certificate, key, static_cast<std::int64_t>(clock::epoch_seconds()));
}

void merge_lan_settings(const Json& body, Json& config) {
  // Every refuse below throws before the copy loop at the end, so a failed check writes nothing.
  Json changes = Json::object();
  if (const Json* value = member(body, "lanEnabled", "lan_enabled")) {
    changes["lan_enabled"] = truthy(*value);
  }
  if (const Json* value = member(body, "lanPort", "lan_port")) {
    auto port = whole_number(*value, 1, 65535);
    if (!port) refuse(MSG_LAN_PORT);
    changes["lan_port"] = *port;
  }
  if (const Json* value = member(body, "lanSubnets", "lan_subnets")) {
    Json list = Json::array();
    if (!value->is_null()) {
      if (!value->is_array()) refuse(MSG_LAN_SUBNETS);
      for (const Json& item : *value) {
        if (!item.is_string()) refuse(MSG_LAN_SUBNETS);
        std::string text = trim(item.get<std::string>());
        if (text.empty()) continue;
        auto subnet = parse_subnet(text);
        // The stored form is parse_subnet's text(), not the text as typed; blank items were
        // skipped just above.
        if (!subnet) refuse("网段格式不正确：" + text + "（例如 192.168.1.0/24）");
        list.push_back(subnet->text());
      }
    }
    // A null value stores an empty list, which means the machine's own subnets.
    changes["lan_subnets"] = std::move(list);
  }
  if (const Json* value = member(body, "lanIdleMinutes", "lan_idle_minutes")) {
    auto minutes = whole_number(*value, MIN_LAN_IDLE_MINUTES, MAX_LAN_IDLE_MINUTES);
    if (!minutes) refuse(MSG_LAN_IDLE);
    changes["lan_idle_minutes"] = *minutes;
  }
  const Json* cert_value = member(body, "lanCertFile", "lan_cert_file");
  const Json* key_value = member(body, "lanKeyFile", "lan_key_file");
  // Both paths are settled together when either is named, so the pair rule is checked against the
  // other path's stored value.
  if (cert_value != nullptr || key_value != nullptr) {
    auto current = [&](const char* key) {
      auto it = config.find(key);
      return it != config.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    // Example: a body naming only lanCertFile "/a.pem" while config holds lan_key_file "/k.pem"
    // checks /a.pem with /k.pem; lanCertFile false with a stored key is refused by the pair rule.
    std::string cert_file = cert_value ? path_text(cert_value) : current("lan_cert_file");
    std::string key_file = key_value ? path_text(key_value) : current("lan_key_file");
    // Both empty is allowed and clears the pair, going back to the generated one.
    if (cert_file.empty() != key_file.empty()) refuse(MSG_LAN_CERT_PAIR);
    if (!cert_file.empty()) {
      try {
        check_provided_pair(cert_file, key_file);
      } catch (const ValidationError& e) {
        // The reason from reading or checking the pair is kept after the prefix.
        refuse(std::string("证书不可用：") + e.what());
      }
    }
    changes["lan_cert_file"] = cert_file;
    changes["lan_key_file"] = key_file;
  }
  // Only staged keys are overwritten; settings the body did not name keep their config values.
  for (auto& [key, value] : changes.items()) config[key] = value;
}

// The values come from LanSettings, so they are the normalised ones (defaults, dropped half pair),
// not the raw config.
void add_lan_settings(const LanSettings& settings, Json& answer) {
  answer["lanEnabled"] = settings.enabled;
  answer["lanPort"] = settings.port;
  answer["lanSubnets"] = settings.subnets;
  answer["lanIdleMinutes"] = settings.idle_minutes;
  answer["lanCertFile"] = settings.cert_file;
  answer["lanKeyFile"] = settings.key_file;
}

}  // namespace qelvan::api
