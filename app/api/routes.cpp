/*
 * Builds the single route table the server registers. Each entry pairs a method and a path pattern
 * with the body kind the frame enforces before the handler runs, the handler itself, and an
 * optional body-size cap. The table is a function-local static, built on first use and shared by
 * reference afterwards. Order matters where a literal segment competes with a parameter:
 * /api/cases/date-problems sits before /api/cases/{case_id} so the literal name is not taken for
 * an id.
 */
#include "app/api/routes.hpp"

#include "app/api/ai_endpoints.hpp"
#include "app/api/archive_endpoints.hpp"
#include "app/api/attachment_endpoints.hpp"
#include "app/api/auth_endpoints.hpp"
#include "app/api/backup_endpoints.hpp"
#include "app/api/board_endpoints.hpp"
#include "app/api/calendar_endpoints.hpp"
#include "app/api/case_endpoints.hpp"
#include "app/api/data_endpoints.hpp"
#include "app/api/entry_endpoints.hpp"
#include "app/api/first_run_endpoints.hpp"
#include "app/api/lan_endpoints.hpp"
#include "app/api/maintenance_endpoints.hpp"
#include "app/api/limitation_endpoints.hpp"
#include "app/api/page_endpoints.hpp"
#include "app/api/settings_endpoints.hpp"
#include "app/api/tenant_endpoints.hpp"
#include "app/api/user_endpoints.hpp"

namespace qelvan::api {

// A max_body of 0 takes the cap of the body kind; only three routes set their own: import_json
// with MAX_IMPORT_BODY, restore_archive with MAX_ARCHIVE_BODY and ai_generate with
// MAX_GENERATE_BODY. Two routes take upload bodies (add_attachment and restore_archive), and only
// import_json takes object_text, so its large backup is checked as it is read but never built into
// a Json.
const std::vector<Route>& route_table() {
  using enum BodyKind;
  // Function-local static initialisation runs once even under concurrent first calls. The last
  // pattern, {file_path:path}, takes the rest of the path, so /static/css/site.css matches with
  // css/site.css as that parameter.
  static const std::vector<Route> table = {
      // sign-in and the session
      {"POST", "/api/login", object, login},
      {"POST", "/api/logout", none, logout},
      {"GET", "/api/me", none, me},
      {"POST", "/api/change-password", object, change_password},
      {"GET", "/api/first-run", none, first_run},
      // dashboard and board
      {"GET", "/api/dashboard", none, dashboard},
      {"GET", "/api/board", none, board},
      // cases and their entries
      {"GET", "/api/cases", none, list_cases},
      {"POST", "/api/cases", object, create_case},
      // before {case_id}, which would take the name for an id
      {"GET", "/api/cases/date-problems", none, list_date_problems},
      {"GET", "/api/cases/{case_id}", none, get_case},
      {"PUT", "/api/cases/{case_id}", object, update_case},
      {"DELETE", "/api/cases/{case_id}", none, delete_case},
      {"GET", "/api/payments", none, list_payments},
      {"POST", "/api/cases/{case_id}/payments", object, add_payment},
      {"DELETE", "/api/cases/{case_id}/payments/{pay_id}", none, del_payment},
      {"POST", "/api/cases/{case_id}/follow-ups", object, add_follow},
      {"DELETE", "/api/cases/{case_id}/follow-ups/{fid}", none, del_follow},
      {"POST", "/api/cases/{case_id}/expenses", object, add_expense},
      {"DELETE", "/api/cases/{case_id}/expenses/{eid}", none, del_expense},
      {"POST", "/api/cases/{case_id}/attachments", upload, add_attachment},
      {"GET", "/api/cases/{case_id}/attachments/{aid}/download", none, download_attachment},
      {"DELETE", "/api/cases/{case_id}/attachments/{aid}", none, del_attachment},
      // export and import
      {"GET", "/api/export/json", none, export_json},
      {"GET", "/api/export/csv", none, export_csv},
      {"POST", "/api/import/json", object_text, import_json, MAX_IMPORT_BODY},
      // maintenance
      {"POST", "/api/demo/restore", none, restore_demo},
      {"DELETE", "/api/data/all", none, clear_all},
      {"POST", "/api/backup", none, backup_now},
      // backups: list, check, restore
      {"GET", "/api/backups", none, list_backups},
      {"POST", "/api/backups/verify", object, verify_backup},
      {"POST", "/api/restore", object, restore_backup},
      {"POST", "/api/restore/institution", object, restore_institution_backup},
      // the full archive, for moving to another computer
      {"GET", "/api/archive", none, download_archive},
      {"POST", "/api/archive/restore", upload, restore_archive, MAX_ARCHIVE_BODY},
      // accounts, institutions and the audit log
      {"GET", "/api/users", none, list_users},
      {"POST", "/api/users", object, create_user},
      {"PUT", "/api/users/{uid_}", object, update_user},
      {"POST", "/api/users/{uid_}/password", object, reset_password},
      {"GET", "/api/tenants", none, list_tenants},
      {"POST", "/api/tenants", object, create_tenant},
      {"PUT", "/api/tenants/{tid}", object, update_tenant},
      {"GET", "/api/audit", none, audit_logs},
      // settings
      {"GET", "/api/settings", none, get_settings},
      {"POST", "/api/settings", object, save_settings},
      // the team listener on the office network
      {"GET", "/api/lan", none, lan_status},
      // AI drafting
      {"GET", "/api/server/status", none, server_status},
      {"GET", "/api/ai/status", none, ai_status},
      {"POST", "/api/ai/generate", object, ai_generate, MAX_GENERATE_BODY},
      // limitation-period log
      {"GET", "/api/cases/{case_id}/limitation-events", none, list_limitation_events},
      {"POST", "/api/cases/{case_id}/limitation-events/preview", object, preview_limitation_event},
      {"POST", "/api/cases/{case_id}/limitation-events", object, add_limitation_event},
      {"DELETE", "/api/cases/{case_id}/limitation-events/newest", none,
       del_newest_limitation_event},
      {"GET", "/api/limitation-suggestion", none, limitation_suggestion},
      // deadlines outside the case page
      {"GET", "/api/calendar.ics", none, calendar_ics},
      {"GET", "/api/hearing-conflicts", none, list_hearing_conflicts},
      // vocabularies and the page's own files
      {"GET", "/api/meta", none, meta},
      {"GET", "/", none, index},
      {"GET", "/static/{file_path:path}", none, static_file},
  };
  // Each call returns the same vector, which lives until the program ends, so callers may keep
  // references to its entries.
  return table;
}

}  // namespace qelvan::api
