// The certificate of the team listener: the provided pair, or the one generated for this
// machine and kept in the data directory (its key readable by the owner only).
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "app/api/lan_listener.hpp"
#include "app/errors.hpp"
#include "app/platform/clock.hpp"
#include "app/platform/files.hpp"
#include "app/platform/net_interfaces.hpp"
#include "app/platform/owner_only_file.hpp"
#include "app/platform/tls_certificate.hpp"
#include "guard/posix_win.hpp"

namespace qelvan::api {
namespace {

//! A generated certificate lasts this long; browsers that trust it by hand accept 825 days.
constexpr int GENERATED_DAYS = 825;
//! A generated certificate this close to its end is made anew.
constexpr std::int64_t RENEW_SECONDS = 30 * 86400;

std::string in_dir(const std::string& dir, const char* name) {
#ifdef _WIN32
  return dir + "\\" + name;
#else
  return dir + "/" + name;
#endif
}

//! Writes `bytes` to `path` through a temporary file created owner-only and exclusively (mode
//! 0600; on Windows a protected DACL for the current user alone, which the rename keeps), then
//! renamed over it: the key is never readable by others, not even for a moment.
void write_owner_only(const std::string& path, const std::string& bytes) {
  std::string temporary = path + ".tmp";
  files::remove_file_if_exists(temporary);
  int fd = create_owner_only_file(temporary);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "无法创建 " + temporary);
  std::size_t written = 0;
  while (written < bytes.size()) {
    auto n = ::write(fd, bytes.data() + written, static_cast<unsigned>(bytes.size() - written));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int error = errno;
      ::close(fd);
      throw std::system_error(error, std::generic_category(), "无法写入 " + temporary);
    }
    written += static_cast<std::size_t>(n);
  }
  ::close(fd);
  files::replace(temporary, path);
}

//! True when the generated pair in the files can go on serving: it checks, lasts another 30
//! days, and names the host and every current address.
bool still_fits(const tls::CertificateInfo& info, const std::string& host,
                const std::vector<std::string>& addresses, std::int64_t now) {
  if (info.not_after - now < RENEW_SECONDS) return false;
  auto names = [](const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
  };
  for (const std::string& address : addresses) {
    if (!names(info.ip_addresses, address)) return false;
  }
  return host.empty() || names(info.dns_names, host) || info.dns_names.empty();
}

}  // namespace

std::pair<std::string, std::string> lan_certificate(const std::string& data_dir,
                                                    const LanSettings& settings,
                                                    const std::vector<std::string>& addresses,
                                                    LanStatus& status,
                                                    std::shared_ptr<spdlog::logger> log) {
  auto now = static_cast<std::int64_t>(clock::epoch_seconds());
  if (settings.provided_certificate()) {
    std::string certificate, key;
    try {
      certificate = files::read_all(settings.cert_file);
      key = files::read_all(settings.key_file);
    } catch (const std::exception&) {
      throw ValidationError("无法读取证书文件或私钥文件");
    }
    tls::CertificateInfo info = tls::check_pem_pair(certificate, key, now);
    status.certificate = "provided";
    status.fingerprint = info.fingerprint;
    status.certificate_expires = info.not_after;
    return {certificate, key};
  }
  std::string dir = in_dir(data_dir, "tls");
  files::make_dirs(dir, 0700);
  std::string cert_path = in_dir(dir, "lan-cert.pem");
  std::string key_path = in_dir(dir, "lan-key.pem");
  std::string host = host_name();
  if (files::exists(cert_path) && files::exists(key_path)) {
    try {
      std::string certificate = files::read_all(cert_path);
      std::string key = files::read_all(key_path);
      tls::CertificateInfo info = tls::check_pem_pair(certificate, key, now);
      if (still_fits(info, host, addresses, now)) {
        status.certificate = "generated";
        status.fingerprint = info.fingerprint;
        status.certificate_expires = info.not_after;
        return {certificate, key};
      }
    } catch (const std::exception&) {
      // Unreadable or unusable: made anew below.
    }
  }
  tls::PemPair pair = tls::make_self_signed(host, addresses, GENERATED_DAYS, now);
  write_owner_only(key_path, pair.key);
  write_owner_only(cert_path, pair.certificate);
  tls::CertificateInfo info = tls::describe_certificate(pair.certificate);
  log->info("已为局域网共享生成新的证书，SHA-256 指纹：{}", info.fingerprint);
  status.certificate = "generated";
  status.fingerprint = info.fingerprint;
  status.certificate_expires = info.not_after;
  return {pair.certificate, pair.key};
}

}  // namespace qelvan::api
