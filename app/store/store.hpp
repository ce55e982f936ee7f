// Store: the one data-access object — tenants, users, sign-in checks, audit log, cases and case
// entries, with tenant isolation on every operation.
//
// Records are `nlohmann::ordered_json`: an absent record is JSON null, a list is a JSON array.
// A tenant scope is an optional tenant id; `std::nullopt` means all tenants (platform admin).
// Bad input and missing or foreign records raise `qelvan::ValidationError`; database faults
// raise `qelvan::DbError`.
//
// Writes and reads (why two kinds of connection):
//  * Every write-and-commit sequence runs inside a `WriteTransaction` on the shared connection,
//    i.e. under its one re-entrant write lock (`write_lock()`); a failing sequence is rolled back
//    before the lock is released, so no other thread's commit can ever publish half of it.
//  * Reads take no lock. Outside a write transaction they run on a reader connection borrowed
//    from a small pool opened on the same database file, each read sequence in its own
//    read transaction: reads run in parallel with each other and with the writer, see only
//    committed data, and a hydration sees one consistent snapshot of a case and its entries.
//    Inside a write transaction of the calling thread, reads use the shared connection, so
//    checks made under the lock see that transaction's own changes.
//  * Password derivation (slow) always runs before the write lock is taken.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/db.hpp"
#include "app/rules/figure_cases.hpp"
#include "app/rules/records.hpp"
#include "app/store/case_list.hpp"
#include "app/store/sign_in_gate.hpp"

namespace qelvan {

//! The tenant filter of an operation; nullopt means all tenants.
using Scope = std::optional<std::string>;

class ReaderPool;
class RowCursor;

class Store {
 public:
  //! Consecutive failed sign-ins that lock a username.
  static constexpr int LOCK_FAILS = 5;
  //! Length of a sign-in lock, in seconds.
  static constexpr int LOCK_SECONDS = 300;
  //! Longer usernames are refused by the sign-in check without anything being stored.
  static constexpr std::size_t MAX_USERNAME_CHARS = 64;
  //! The writable case fields (record key → column), in update order.
  static const TextPairs& CASE_FIELDS;

  //! Wraps the shared connection `conn` (already initialised with `init_db`).
  explicit Store(std::shared_ptr<Connection> conn);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  //! The shared (writing) connection.
  Connection& connection() { return *conn_; }
  //! The write lock; code that writes without a Store operation (clearing, backup) holds it,
  //! best through a `WriteTransaction` on `connection()`.
  std::recursive_mutex& write_lock() { return conn_->write_lock(); }

  // ---- raw reads -------------------------------------------------------------------------
  //! Every row of a read statement, as objects keyed by column name. Takes no lock.
  Json _rows(const std::string& sql, const SqlParams& params = {}) const;
  //! The first row of a read statement, or null. Takes no lock.
  Json _one(const std::string& sql, const SqlParams& params = {}) const;

  // ---- audit (audit.cpp) -----------------------------------------------------------------
  //! Writes one audit row; tenant = `tenant_id`, else the user's tenant, else empty.
  void audit(const Json& user, const std::string& action, const std::string& entity = "",
             const std::string& entity_id = "", const std::string& detail = "",
             const std::string& tenant_id = "");
  //! Audit rows newest first, at most `limit` (negative: no bound).
  Json audit_logs(const Scope& tenant_id = std::nullopt, long long limit = 200) const;

  // ---- tenants (tenants.cpp) -------------------------------------------------------------
  //! Creates a tenant; "机构编码「{code}」已存在" when the code is taken.
  Json create_tenant(const std::string& code, const std::string& name,
                     const std::string& contact = "", const std::string& phone = "",
                     const std::string& address = "", const std::string& status = "active");
  //! Sets the named fields among code, name, phone, status, address, contact; the row or null.
  Json update_tenant(const std::string& tenant_id, const Json& fields);
  //! The tenant row, or null.
  Json get_tenant(const std::string& tenant_id) const;
  //! All tenant rows, oldest first.
  Json list_tenants() const;

  // ---- users and sign-in (users.cpp, auth.cpp) -----------------------------------------
  //! Creates a user (full row returned); refuses an unknown role or a taken username.
  Json create_user(const std::string& username, const std::string& password,
                   const std::string& role, const std::optional<std::string>& tenant_id = {},
                   const std::string& display_name = "", bool must_change_password = false);
  //! The full user row, or null.
  Json get_user(const std::string& user_id) const;
  //! The full user row by exact username, or null.
  Json get_user_by_username(const std::string& username) const;
  //! User-list rows, oldest first; only the tenant's users when a scope is given.
  Json list_users(const Scope& tenant_id = std::nullopt) const;
  //! Sets the named fields among role, status, tenant_id, display_name; the row or null.
  Json update_user(const std::string& user_id, const Json& fields);
  //! New hash and salt, clears must_change_password; an unknown id changes nothing.
  void set_password(const std::string& user_id, const std::string& new_password);
  //! The signed-in user (row without hash and salt), or null for wrong credentials;
  //! ValidationError while the username is locked and on the failure that locks it.
  Json authenticate(const std::string& username, const std::string& password);
  //! The application secret, made and stored on first need.
  std::string get_secret();

  // ---- cases (cases.cpp, case_list.cpp, hydration.cpp) -----------------------------------
  //! Creates a case in `tenant_id` from a body of case-record keys; the hydrated record.
  Json create_case(const Json& data, const std::string& tenant_id,
                   const std::string& created_by = "");
  //! Changes the CASE_FIELDS present in `data`; the hydrated record after the change.
  Json update_case(const std::string& case_id, const Json& data, const Scope& tenant_id);
  //! Deletes a case with its entries; a missing id is fine, a foreign one "案件不存在".
  void delete_case(const std::string& case_id, const Scope& tenant_id);
  //! The hydrated case, or null when missing or outside the scope.
  Json get_case(const std::string& case_id, const Scope& tenant_id = std::nullopt) const;
  //! The cases of `query` as the bytes of their JSON array, read in one snapshot: what a list
  //! answer (and any other answer carrying many cases, such as an export) is written from
  //! without building JSON trees. See case_list.hpp.
  std::shared_ptr<const CaseListing> case_listing(const CaseQuery& query) const;
  //! Cases in scope, filtered by status and type, searched by `q`, sorted by `sort`
  //! ("amount", "rate", "recent", anything else: urgency) — `case_listing` read back as JSON
  //! records, for callers that need the records themselves.
  Json list_cases(const Scope& tenant_id = std::nullopt, const std::string& q = "",
                  const std::string& status = "", const std::string& ctype = "",
                  const std::string& sort = "urgent") const;
  //! Each case of `query` as its JSON record, in list order, one record at a time: what a
  //! rule that reads the cases one by one needs, without a JSON tree of the whole list.
  void for_each_case(const CaseQuery& query, const std::function<void(const Json&)>& visit) const;
  //! Each case of the scope whose hearing date reads as `today` or later, as `for_each_case`
  //! gives it without entries: the only cases a hearing conflict can hold (deadline_cases.cpp).
  void for_each_case_heard_from(const Date& today, const Scope& tenant_id,
                                const std::function<void(const Json&)>& visit) const;
  //! The day the hearing date of case `case_id` reads as (text only, as in its record), or
  //! nullopt when the case is outside the scope or its hearing date reads as no day.
  std::optional<Date> hearing_day_of(const std::string& case_id, const Scope& tenant_id) const;
  //! Each case of the scope whose hearing date reads as `day`, likewise: the cases one case's
  //! conflict check compares it with.
  void for_each_case_heard_on(const Date& day, const Scope& tenant_id,
                              const std::function<void(const Json&)>& visit) const;
  //! Each case of the scope whose limitation, hearing or next-action date holds a number or
  //! non-blank text that is not a real `YYYY-MM-DD` day, likewise.
  void for_each_case_with_date_text(const Scope& tenant_id,
                                    const std::function<void(const Json&)>& visit) const;
  //! The scope's cases in urgency order (as `list_cases(scope)`) in the compact form the
  //! figures of alerts.hpp and board.hpp read (figure_cases.hpp), straight from the rows: the
  //! figures come out as over the full records.
  FigureCases cases_for_figures(const Scope& tenant_id) const;
  //! The dashboard's cases from one snapshot: the figure cases, and the first `recent` of
  //! them as full records.
  struct DashboardCases {
    FigureCases figures;
    std::shared_ptr<const CaseListing> recent;
  };
  DashboardCases dashboard_cases(const Scope& tenant_id, std::size_t recent) const;
  //! `compute_stats` of `cases_for_figures`.
  Json stats(const Scope& tenant_id) const;
  //! `build_alerts` of `cases_for_figures`.
  Json alerts(const Scope& tenant_id) const;

  // ---- case entries (entries.cpp) --------------------------------------------------------
  //! Adds a payment {date, amount, method, note}; moves the case's updatedAt.
  Json add_payment(const std::string& case_id, const Json& data, const Scope& tenant_id,
                   const std::string& created_by = "");
  //! Deletes a payment of the case; an unknown id deletes nothing.
  void delete_payment(const std::string& case_id, const std::string& pay_id,
                      const Scope& tenant_id);
  //! Adds a follow-up {date, way, content, nextPlan, operator}; moves the case's updatedAt.
  Json add_follow_up(const std::string& case_id, const Json& data, const Scope& tenant_id,
                     const std::string& operator_name = "");
  //! Deletes a follow-up of the case.
  void delete_follow_up(const std::string& case_id, const std::string& fid,
                        const Scope& tenant_id);
  //! Adds an expense {date, type, amount, note}; moves the case's updatedAt.
  Json add_expense(const std::string& case_id, const Json& data, const Scope& tenant_id,
                   const std::string& created_by = "");
  //! Deletes an expense of the case.
  void delete_expense(const std::string& case_id, const std::string& eid,
                      const Scope& tenant_id);
  //! Records an attached file; returns {id, filename, size, mime}.
  Json add_attachment(const std::string& case_id, const std::string& filename,
                      const std::string& stored_path, long long size, const std::string& mime,
                      const Scope& tenant_id, const std::string& uploaded_by = "");
  //! The attachment row (stored_path included), or null when missing or outside the scope.
  Json get_attachment(const std::string& aid, const Scope& tenant_id) const;
  //! Deletes the record under the case; its stored path, or nullopt when there was none.
  std::optional<std::string> delete_attachment(const std::string& case_id,
                                               const std::string& aid, const Scope& tenant_id);
  //! Payment-list rows in scope, newest date first, as the bytes of their JSON array.
  std::shared_ptr<const ByteSource> payment_listing(const Scope& tenant_id) const;
  //! Payment-list rows in scope, newest date first (`payment_listing` read back as JSON).
  Json list_payments(const Scope& tenant_id = std::nullopt) const;
  //! Same as `list_payments`.
  Json all_payments(const Scope& tenant_id) const;

 private:
  class ReadSession;
  std::unique_ptr<CaseListing> read_listing(ReadSession& session, const CaseQuery& query) const;
  //! The ids of the first `query.limit` cases of the list in list order, found from the order
  //! keys alone; nullopt where that does not apply (see hydration.cpp).
  std::optional<std::vector<std::string>> first_listed_ids(ReadSession& session,
                                                          const CaseQuery& query) const;
  FigureCases read_figure_cases(ReadSession& session, const Scope& tenant_id) const;
  void for_each_candidate_case(const Scope& tenant_id, const std::string& columns,
                               const std::function<bool(const RowCursor&)>& candidate,
                               const std::function<void(const Json&)>& visit) const;
  std::string case_tenant_checked(const std::string& case_id, const Scope& tenant_id) const;
  void record_failed_sign_in(const std::string& username);

  std::shared_ptr<Connection> conn_;
  std::unique_ptr<ReaderPool> readers_;
  std::unique_ptr<SignInGate> sign_in_gate_ = std::make_unique<SignInGate>();
};

//! Each record of `listing` as its JSON record, in list order, one at a time.
void for_each_record(const CaseListing& listing, const std::function<void(const Json&)>& visit);

}  // namespace qelvan
