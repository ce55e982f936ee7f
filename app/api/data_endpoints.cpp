#include "app/api/data_endpoints.hpp"

#include <httplib.h>

#include "app/api/http/connection_server.hpp"
#include "app/api/http/envelope.hpp"
#include "app/api/import_body.hpp"
#include "app/platform/clock.hpp"
#include "app/rules/ledger_csv.hpp"
#include "app/store/import.hpp"

namespace qelvan::api {
namespace {

constexpr int BACKUP_VERSION = 2;

void send_download(Call& call, const std::string& name, std::string bytes,
                   const char* content_type) {
  call.res.status = 200;
  call.res.set_header("Content-Disposition", download_disposition(name));
  call.res.set_content(std::move(bytes), content_type);
  // Made from every case of the scope, and as large as the ledger.
  release_memory_after_reply();
}

//! The institution an import goes to: the caller's scope, else the caller's own tenant.
std::string import_tenant(const Json& user) {
  Scope own = scope(user);
  if (own && !own->empty()) return *own;
  auto tenant = user.find("tenant_id");
  return tenant != user.end() && tenant->is_string() ? tenant->get<std::string>() : "";
}

}  // namespace

std::shared_ptr<const ByteSource> export_body(std::shared_ptr<const ByteSource> cases) {
  Json head = Json::object();
  head["app"] = "qelvan";
  head["version"] = BACKUP_VERSION;
  head["exportedAt"] = clock::now_iso();
  std::string text = json_text(head);
  text.pop_back();  // the closing brace: `cases` follows
  text += ",\"cases\":";
  auto body = std::make_shared<JsonBody>();
  body->raw(text).source(std::move(cases)).raw("}");
  return body;
}

std::string download_disposition(std::string_view name) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string encoded;
  for (char ch : name) {
    auto c = static_cast<unsigned char>(ch);
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += HEX[c >> 4];
      encoded += HEX[c & 0x0F];
    }
  }
  return "attachment; filename*=UTF-8''" + encoded;
}

void export_json(Call& call) {
  const Json& user = need_user(call);
  CaseQuery query;
  query.tenant = scope(user);
  // Encoded like every answer (compact UTF-8, non-ASCII as it is, odd stored bytes replaced)
  // and written from the cases' bytes while it is sent, like the case list.
  call.res.set_header("Content-Disposition",
                      download_disposition("QELVAN-备份-" + clock::today_iso() + ".json"));
  send_json_body(call.res, export_body(call.app.store->case_listing(query)));
}

void export_csv(Call& call) {
  const Json& user = need_user(call);
  // The scope's cases in the default urgency order, written row by row as they are read.
  CaseQuery query;
  query.tenant = scope(user);
  std::string sheet;
  ledger_csv_begin(sheet);
  call.app.store->for_each_case(query,
                                [&sheet](const Json& record) { append_ledger_row(sheet, record); });
  send_download(call, "QELVAN-台账-" + clock::today_iso() + ".csv", std::move(sheet),
                "text/csv; charset=utf-8");
}

void import_json(Call& call) {
  const Json& user = need_user(call);
  const auto items = find_import_items(call.body_text);
  if (!items) refuse(MSG_IMPORT_BAD_FILE);
  std::string tenant = import_tenant(user);
  if (tenant.empty()) refuse(MSG_IMPORT_NO_TENANT);

  ImportRun run(*call.app.store, tenant, user["username"].get<std::string>());
  for_each_import_item(call.body_text, *items, [&run](Json& item) { run.add(item); });
  ImportResult result = run.finish();
  call.app.store->audit(user, "data.import", "", "",
                        "导入 " + std::to_string(result.imported.size()) + " 条");
  call.reply({{"imported", std::move(result.imported)}, {"errors", std::move(result.errors)}});
  // The body was as large as the backup.
  release_memory_after_reply();
}

}  // namespace qelvan::api
