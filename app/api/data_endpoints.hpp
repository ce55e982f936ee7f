// Moving the case ledger out and in: the JSON backup and the CSV ledger as downloads, and the
// import of a JSON backup's cases into the caller's institution.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "app/api/call.hpp"
#include "app/formats/json_writer.hpp"

namespace qelvan::api {

inline constexpr const char* MSG_IMPORT_BAD_FILE = "文件格式不正确，请选择本系统导出的 JSON 备份";
inline constexpr const char* MSG_IMPORT_NO_TENANT = "平台管理员请先进入指定机构再导入";
//! The largest import body: room for the largest backup the system makes (50,000 cases are
//! about 115 MB).
inline constexpr std::size_t MAX_IMPORT_BODY = std::size_t{256} * 1024 * 1024;

//! The JSON backup {app, version, exportedAt, cases} with `cases` the bytes of the hydrated
//! cases' array in list order (Store::case_listing).
std::shared_ptr<const ByteSource> export_body(std::shared_ptr<const ByteSource> cases);

//! Content-Disposition for a download named `name`: "attachment; filename*=UTF-8''" and the
//! name's UTF-8 bytes percent-encoded (letters, digits and "-._~" as they are).
std::string download_disposition(std::string_view name);

//! GET /api/export/json — "QELVAN-备份-{date}.json"
void export_json(Call& call);
//! GET /api/export/csv — "QELVAN-台账-{date}.csv"
void export_csv(Call& call);
//! POST /api/import/json {cases} or {data: {cases}} — {imported, errors}. The items are
//! imported one by one as they are read from the body text, never as one tree.
void import_json(Call& call);

}  // namespace qelvan::api
