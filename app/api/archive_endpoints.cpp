/*
 * Serves the full archive for super admins. A download writes the database and attachments into a
 * temporary zip, streams it, and removes it afterwards. A restore decodes an uploaded archive and
 * replaces the data. Only one restore runs at a time. After decoding, it asks the request gate to
 * hold other requests, releases the gate on every exit, and closes all sessions once the data is
 * replaced.
 */
#include "app/api/archive_endpoints.hpp"

#include <httplib.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <mutex>

#include "app/api/attachment_endpoints.hpp"
#include "app/api/attachment_store.hpp"
#include "app/api/backup_status.hpp"
#include "app/platform/clock.hpp"
#include "app/platform/files.hpp"
#include "app/platform/path_text.hpp"
#include "app/store/full_archive.hpp"
#include "guard/file_primitives.hpp"
#ifdef _WIN32
#include "guard/posix_win.hpp"
#endif

namespace qelvan::api {
namespace {

// 64 KiB read per streaming callback, held on the callback's stack.
constexpr std::size_t ARCHIVE_SEND_CHUNK = 1 << 16;
// How long a restore waits for other requests to drain before giving up.
constexpr auto ARCHIVE_DRAIN_WAIT = std::chrono::seconds(30);

// Taken with try_lock, so a second concurrent restore is refused instead of queued.
std::mutex archive_restore_mutex;

const Json& need_super_admin(Call& call) {
  const Json& user = need_admin(call);
  // An admin who is not a super admin is refused with 403.
  if (!is_super_admin(user)) refuse(MSG_ARCHIVE_NEEDS_SUPER, 403);
  return user;
}

}  // namespace

void download_archive(Call& call) {
  const Json& user = need_super_admin(call);
  BackupShelf& shelf = call.app.backups.shelf;
  // The temporary name joins local time with the Call's address modulo 100000, so downloads in the
  // same second normally get separate files.
  std::string target =
      path_in_folder(shelf.folder_of("auto"),
                     ".archive-" + clock::format_local(clock::now(), "%Y%m%d-%H%M%S-") +
                         std::to_string(reinterpret_cast<std::uintptr_t>(&call) % 100000) +
                         ".zip.partial");
  with_status(400, [&] { return write_full_archive(*call.app.store, shelf, call.app.layout.files, target); });
  std::FILE* raw = guard::primitives().fopen(target.c_str(), "rb");
  if (raw == nullptr) {
    files::remove_file_if_exists(target);
    refuse("无法读取完整备份文件");
  }
  // The shared_ptr keeps the file open for both callbacks for as long as httplib holds them; its
  // deleter closes it.
  std::shared_ptr<std::FILE> file(raw, [](std::FILE* f) { std::fclose(f); });
  struct stat info {};
  ::fstat(fileno(raw), &info);
  call.app.store->audit(user, "data.archive");
  std::string name = "QELVAN-完整备份-" + clock::today_iso() + ".zip";
  call.res.status = 200;
  call.res.set_header("Content-Disposition", attachment_disposition(name));
  call.res.set_content_provider(
      static_cast<std::size_t>(info.st_size), "application/zip",
      [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        char buffer[ARCHIVE_SEND_CHUNK];
        std::size_t wanted = std::min(length, sizeof buffer);
        // Each callback seeks to the requested offset before reading, so a chunk never depends on
        // the previous read position.
        if (std::fseek(file.get(), static_cast<long>(offset), SEEK_SET) != 0) return false;
        std::size_t got = std::fread(buffer, 1, wanted, file.get());
        // Reading zero bytes ends the transfer as failed.
        if (got == 0) return false;
        return sink.write(buffer, got);
      },
      // The archive is a download, not a backup to keep: it goes once it was sent (or not).
      [file, target](bool) {
        try {
          files::remove_file_if_exists(target);
        } catch (const std::exception&) {
        }
      });
}

void restore_archive(Call& call) {
  const Json& user = need_super_admin(call);
  // With a raw body its text is checked directly; otherwise the JSON content member is.
  bool present = call.raw_body_string ? !call.raw_body_string->empty()
                                      : !text_input(call.body, "content").empty();
  if (!present) refuse(MSG_ARCHIVE_MISSING);
  std::unique_lock<std::mutex> one_restore(archive_restore_mutex, std::try_to_lock);
  if (!one_restore.owns_lock()) refuse("另一个恢复正在进行，请稍后再试");
  std::string storage;
  std::string_view bytes;
  // Decoding comes before holding the gate, so a malformed or oversized upload is refused without
  // pausing other requests.
  switch (decode_upload_content(call, storage, bytes, MAX_ARCHIVE_UPLOAD_BYTES)) {
    case Base64Result::malformed:
      refuse(MSG_ARCHIVE_UNDECODABLE);
    case Base64Result::too_large:
      refuse(MSG_ARCHIVE_TOO_LARGE);
    case Base64Result::ok:
      break;
  }
  if (!call.app.gate.hold_others(ARCHIVE_DRAIN_WAIT)) refuse("仍有其他操作在进行，请稍后再试");
  struct Release {
    RequestGate& gate;
    // Runs on every exit from the handler, including a refusal thrown by the restore, so the gate
    // is never left held.
    ~Release() { gate.release_others(); }
  } release{call.app.gate};
  with_status(400, [&] {
    restore_full_archive(*call.app.store, call.app.backups.shelf, call.app.layout.files, bytes, user);
    return 0;
  });
  // Every session ends after a successful restore.
  call.app.sessions.close_all();
  call.app.logger->warn("已从完整备份恢复数据库与附件");
  call.reply({{"restored", true}});
}

}  // namespace qelvan::api
