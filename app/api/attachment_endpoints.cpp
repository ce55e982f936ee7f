/*
 * Handles a case's attachments (upload, download and deletion), plus the Base64 decoding that the
 * archive restore shares. An upload decodes its content and checks that the case is visible in the
 * user's scope. It then writes the bytes under a new stored name and only afterwards records the
 * attachment, removing the file when writing or recording fails. Downloads stream the stored file
 * in chunks. Deletion removes the record first and then the file it named.
 */
#include "app/api/attachment_endpoints.hpp"

#include <httplib.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>

#include "app/api/attachment_store.hpp"
#include "app/api/case_endpoints.hpp"
#include "app/api/http/json_string.hpp"
#include "app/formats/file_names.hpp"
#include "app/platform/files.hpp"
#include "app/formats/text.hpp"
#include "guard/file_primitives.hpp"
#ifdef _WIN32
#include "guard/posix_win.hpp"
#endif

namespace qelvan::api {
namespace {

// 64 KiB per streamed chunk, on the callback's stack.
constexpr std::size_t DOWNLOAD_CHUNK = 1 << 16;

bool content_present(const Call& call) {
  if (call.raw_body_string) return !call.raw_body_string->empty();
  return !text_input(call.body, "content").empty();
}

//! Streams the file in chunks instead of holding a whole upload-sized copy in memory.
void send_download(Call& call, const std::string& path, const std::string& filename) {
  std::FILE* raw = guard::primitives().fopen(path.c_str(), "rb");
  // A file that cannot be opened is reported as missing with 404.
  if (raw == nullptr) refuse(MSG_ATTACHMENT_FILE_MISSING, 404);
  std::shared_ptr<std::FILE> file(raw, [](std::FILE* f) { std::fclose(f); });
  struct stat info {};
  if (::fstat(fileno(raw), &info) != 0) throw std::runtime_error("cannot read " + path);
  auto size = static_cast<std::size_t>(info.st_size);

  call.res.status = 200;
  call.res.set_header("Content-Disposition", attachment_disposition(filename));
  call.res.set_content_provider(
      size, download_content_type(filename),
      [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        char buffer[DOWNLOAD_CHUNK];
        std::size_t wanted = std::min(length, sizeof buffer);
        // Each callback seeks to its offset, so reads do not rely on where the previous one
        // stopped.
        if (std::fseek(file.get(), static_cast<long>(offset), SEEK_SET) != 0) return false;
        std::size_t got = std::fread(buffer, 1, wanted, file.get());
        // A zero-byte read ends the transfer as failed.
        if (got == 0) return false;
        return sink.write(buffer, got);
      });
}

}  // namespace

std::string upload_too_large_message() {
  return "文件超过 " + std::to_string(MAX_UPLOAD_MB) + "MB 上限";
}

// Fills `bytes` either from `storage`, when the JSON content member was decoded, or from the front
// of the raw body text, when it was decoded in place. max_bytes caps the decoded output.
Base64Result decode_upload_content(Call& call, std::string& storage, std::string_view& bytes,
                                   std::size_t max_bytes) {
  if (!call.raw_body_string) {
    Base64Result result = decode_base64(text_input(call.body, "content"), storage, max_bytes);
    bytes = storage;
    return result;
  }
  // Decoded in place: the bytes take the front of the text they come from, so a large upload
  // needs no second buffer of its size.
  std::span<char> text = *call.raw_body_string;
  std::string_view escaped(text.data(), text.size());
  // The decoder writes into the same buffer it reads from. Output never outruns input, since
  // Base64 shrinks data, and the capacity is capped at max_bytes.
  Base64Decoder decoder(text.data(), std::min(text.size(), max_bytes));
  // Plain runs between backslashes go to the decoder whole; each JSON escape is read and passed on
  // as one character.
  for (std::size_t pos = 0; pos < escaped.size();) {
    std::size_t escape = std::min(escaped.find('\\', pos), escaped.size());
    // Anything beyond ASCII makes the text undecodable; the decoder sees such bytes as they are.
    if (!decoder.push_run(escaped.substr(pos, escape - pos))) break;
    if (escape == escaped.size()) break;
    char32_t cp = 0;
    pos = escape + read_escape(escaped, escape, cp);
    // An escaped code point beyond ASCII is passed as 0x80, which is no Base64 character. A false
    // push stops reading, and finish() reports the outcome.
    if (!decoder.push(cp < 0x80 ? static_cast<unsigned char>(cp) : 0x80)) break;
  }
  call.raw_body_string.reset();  // its text is now overwritten
  bytes = std::string_view(text.data(), decoder.stored_size());
  return decoder.finish();
}

void add_attachment(Call& call) {
  const Json& user = need_user(call);
  std::string case_id = call.param(0);
  std::string filename = trim(text_input(call.body, "filename"));
  // Checks that are cheap and need no decoding run first: an empty name, missing content, a
  // disallowed name, hidden characters, then a stored name that is too long.
  if (filename.empty() || !content_present(call)) refuse(MSG_UPLOAD_MISSING);
  if (!upload_name_allowed(filename)) refuse(MSG_UPLOAD_BAD_NAME);
  // A name must read as what it is: no line breaks, no controls, nothing that reverses it.
  if (has_hidden_characters(filename)) refuse(MSG_UPLOAD_HIDDEN_CHARACTERS);
  if (!stored_name_fits(filename)) refuse(MSG_UPLOAD_NAME_TOO_LONG);

  std::string storage;
  std::string_view bytes;
  switch (decode_upload_content(call, storage, bytes, static_cast<std::size_t>(MAX_UPLOAD_BYTES))) {
    case Base64Result::malformed:
      refuse(MSG_UPLOAD_UNDECODABLE);
    case Base64Result::too_large:
      refuse(upload_too_large_message());
    case Base64Result::ok:
      break;
  }

  Scope tenant = scope(user);
  Store& store = *call.app.store;
  Json record = store.get_case(case_id, tenant);
  // The case is looked up within the user's scope, so a case outside it reads as not found.
  if (record.is_null()) refuse(MSG_CASE_NOT_FOUND, 404);

  // The stored location is built from the record's own tenantId and id, not from the URL.
  StoredFile stored = new_stored_file(call.app.layout, record["tenantId"].get<std::string>(),
                                      record["id"].get<std::string>(), filename);
  files::make_dirs(stored.folder);
  try {
    files::write_all(stored.path, bytes);
  } catch (...) {
    // No half-written file without a record; the write's own failure is what gets reported,
    // even when this removal fails as well.
    try {
      files::remove_file_if_exists(stored.path);
    } catch (const std::exception& cleanup) {
      call.app.logger->warn("上传失败后未能删除残留文件 {}：{}", stored.path, cleanup.what());
    }
    throw;
  }
  auto size = static_cast<long long>(bytes.size());
  // Releases the decoded buffer on the JSON path; for raw uploads storage is already empty.
  storage = std::string();  // the file is on disk; do not hold its bytes while the store works

  std::string mime = text_input(call.body, "mime");
  if (mime.empty()) mime = DEFAULT_MIME;
  Json attachment;
  try {
    attachment = store.add_attachment(case_id, filename, stored.relative, size, mime, tenant,
                                      username_of(user));
  } catch (const ValidationError& e) {
    files::remove_file_if_exists(stored.path);
    refuse(e.what(), 403);
  }
  store.audit(user, "attachment.add", "case", case_id, filename);
  call.reply({{"attachment", std::move(attachment)}});
}

void download_attachment(Call& call) {
  const Json& user = need_user(call);
  Json row = call.app.store->get_attachment(call.param(1), scope(user));
  // The attachment must belong to the case in the URL; a mismatch reads as not found.
  if (row.is_null() || row["case_id"] != call.param(0)) refuse(MSG_ATTACHMENT_NOT_FOUND, 404);
  auto path = stored_file_path(call.app.layout, row["stored_path"].get<std::string>());
  struct stat info {};
  // A path that cannot be resolved, a failed stat or anything other than a regular file all report
  // the file as missing.
  if (!path || ::stat(path->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    refuse(MSG_ATTACHMENT_FILE_MISSING, 404);
  }
  send_download(call, *path, download_file_name(row["filename"].get<std::string>()));
}

void del_attachment(Call& call) {
  const Json& user = need_user(call);
  auto stored = with_status(403, [&] {
    return call.app.store->delete_attachment(call.param(0), call.param(1), scope(user));
  });
  // The record is deleted first. Its stored path, when one is returned, names the file to remove;
  // a path that does not resolve removes nothing.
  if (stored) {
    if (auto path = stored_file_path(call.app.layout, *stored)) files::remove_file_if_exists(*path);
  }
  call.reply();
}

}  // namespace qelvan::api
