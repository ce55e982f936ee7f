// First-run data: the platform administrator, the default institution, three demonstration
// accounts and, while the database holds no case at all, five demonstration cases with their
// entries, all dated relative to the day of the run.
//
// Every step tests for its own result, so `bootstrap` runs at every start (start-up sequence,
// on the short-lived connection) and from the demo-restore endpoint (on the API's store, whose
// write lock it takes for the whole run). Each run writes one `system.bootstrap` audit row.
//
// Initial passwords are a setting of the installation: the environment variable
// QELVAN_INITIAL_PASSWORD (at least 8 characters) when set and not empty; otherwise one random password
// generated when an account is first created and kept in "initial-password.txt" in the data
// directory, readable by the owner only. All seeded accounts must change it at first sign-in.
#pragma once

#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

namespace qelvan {

class Connection;
class Store;

inline constexpr const char* DEFAULT_TENANT_CODE = "DEFAULT";
inline constexpr const char* DEFAULT_TENANT_NAME = "默认机构（示例）";
inline constexpr const char* SUPER_USER = "admin";
//! Environment variable holding the initial password of the seeded accounts.
inline constexpr const char* INITIAL_PASSWORD_ENV = "QELVAN_INITIAL_PASSWORD";
//! File in the data directory that keeps a generated initial password.
inline constexpr const char* INITIAL_PASSWORD_FILE = "initial-password.txt";
//! The shortest password the system accepts.
inline constexpr std::size_t MIN_PASSWORD_LENGTH = 8;

//! What one run created.
struct BootstrapSummary {
  bool super = false;   //!< the platform administrator was created
  bool tenant = false;  //!< the default tenant was created
  int users = 0;        //!< demonstration accounts created, 0 to 3
  int cases = 0;        //!< demonstration cases created, 0 or 5

  //! {"super", "tenant", "users", "cases"} in this order.
  nlohmann::ordered_json json() const;
  //! {'super': True, 'tenant': True, 'users': 3, 'cases': 5} — the audit detail form.
  std::string render() const;
};

struct BootstrapResult {
  BootstrapSummary summary;
  //! Set when this run created accounts whose initial password is kept in the password file
  //! (not when it came from the environment). The path, never the password, may be logged.
  std::optional<std::string> initial_password_file;

  //! A Chinese line for the log telling where the initial password is, or empty text.
  std::string notice() const;
};

//! Raised when the initial-password setting is unusable (too short, unreadable file);
//! carries the Chinese message for the start-up report.
class InitialPasswordError : public std::runtime_error {
 public:
  explicit InitialPasswordError(const std::string& message) : std::runtime_error(message) {}
};

//! Seeds the database behind `conn` (schema already made). `data_dir` is the data directory
//! root, where a generated initial password is written.
BootstrapResult bootstrap(const std::shared_ptr<Connection>& conn, const std::string& data_dir);
//! The same over an existing store (demo restore on the API's connection).
BootstrapResult bootstrap(Store& store, const std::string& data_dir);

//! Today's local date plus `offset` days, as YYYY-MM-DD.
std::string _d(int offset);

//! Full path of the initial-password file in `data_dir`.
std::string initial_password_path(const std::string& data_dir);

//! The generated initial-password file while somebody still needs it, with the platform's own
//! separators: the password did not come from the environment, the file exists in `data_dir`
//! and a seeded account still has to change its initial password. Nothing otherwise.
std::optional<std::string> pending_initial_password_file(const Store& store,
                                                         const std::string& data_dir);

}  // namespace qelvan
