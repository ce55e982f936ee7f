/*
 * Writes and restores one zip archive holding a checked copy of the database and the attachment
 * files under files/, with a JSON manifest that lists each entry's path, size and SHA-256. Writing
 * measures every file once (size, CRC, hash) before any byte goes out, because the zip writer
 * takes the size and CRC up front. It then streams each file again and compares the CRC to catch a
 * change between the two reads. Restoring refuses an install that already has cases and checks
 * every entry against the manifest, and the database as any backup is checked. It stages the
 * attachment files beside files/ and moves them in only after the database restore; RemovedAtEnd
 * removes temporary files on every exit unless their path was cleared.
 */
#include "app/store/full_archive.hpp"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "app/errors.hpp"
#include "app/formats/file_names.hpp"
#include "app/formats/zip_store.hpp"
#include "app/platform/clock.hpp"
#include "app/platform/config.hpp"
#include "app/platform/file_digest.hpp"
#include "app/platform/files.hpp"
#include "app/platform/path_text.hpp"
#include "app/store/backup_copy.hpp"
#include "app/store/restore.hpp"
#include "app/store/store.hpp"
#include "guard/file_primitives.hpp"

namespace qelvan {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// 1 << 20 bytes (1 MiB): the buffer size of each read.
constexpr std::size_t ARCHIVE_CHUNK = 1 << 20;

struct RemovedAtEnd {
  std::string path;
  bool tree = false;
  // The destructor swallows exceptions because it also runs while the errors below unwind; a
  // caller keeps a file by clearing `path`, as the archive writer does once it has finished.
  ~RemovedAtEnd() {
    try {
      if (tree) {
        files::remove_tree_quietly(path);
      } else {
        files::remove_file_if_exists(path);
      }
    } catch (const std::exception&) {
    }
  }
};

//! Reads the file at `path` in pieces, giving each to `piece`.
void read_in_pieces(const std::string& path, const std::function<void(std::string_view)>& piece) {
  std::FILE* raw = guard::primitives().fopen(path.c_str(), "rb");
  if (raw == nullptr) throw ValidationError("无法读取文件：" + path);
  // The unique_ptr closes the file on every exit, including the throw after a read error.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(raw, std::fclose);
  std::vector<char> buffer(ARCHIVE_CHUNK);
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), raw)) > 0) piece({buffer.data(), n});
  // fread returns 0 both at the end and on an error; ferror tells the two apart, so a failed read
  // is not taken for a short file.
  if (std::ferror(raw)) throw ValidationError("无法读取文件：" + path);
}

struct ArchiveItem {
  std::string name;  // entry name, "/" separated
  std::string path;  // native path
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  std::string sha256;
};

ArchiveItem measure(const std::string& name, const std::string& path) {
  ArchiveItem item;
  item.name = name;
  item.path = path;
  read_in_pieces(path, [&](std::string_view bytes) {
    item.size += bytes.size();
    // The CRC is carried from piece to piece, starting from 0, so it covers the whole file; the
    // hash takes a second, separate read.
    item.crc = zip::crc32_of(bytes, item.crc);
  });
  item.sha256 = sha256_of_file(path);
  return item;
}

}  // namespace

bool archive_file_path_safe(std::string_view path) {
  // Accepts "files/" followed by at least two segments that are non-empty, neither "." nor "..",
  // with no backslash or NUL: "files/t1/a.pdf" passes, while "files/a.pdf" (one segment) and
  // "files/t1//a.pdf" (an empty segment) fail.
  if (path.rfind("files/", 0) != 0) return false;
  std::string_view rest = path.substr(6);
  if (rest.empty()) return false;
  std::size_t segments = 0;
  while (true) {
    std::size_t slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    if (segment.empty() || segment == "." || segment == "..") return false;
    // The view is given length 2 so that the NUL belongs to the set; a plain literal would end
    // before it.
    if (segment.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos) return false;
#ifdef _WIN32
    // On Windows a segment must be a name that windows_file_name leaves unchanged, so a restore
    // writes each file back under its archived name.
    if (windows_file_name(segment) != segment) return false;
#endif
    ++segments;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return segments >= 2;  // files/<tenant>/...
}

Json write_full_archive(Store& store, BackupShelf& shelf, const std::string& files_dir,
                        const std::string& target) {
  std::string auto_dir = shelf.folder_of("auto");
  files::make_dirs(auto_dir);
  // The live database is copied into the auto folder and checked before anything else; the
  // manifest's counts come from this check.
  RemovedAtEnd database_copy{path_in_folder(auto_dir, ".archive-database.db.partial")};
  copy_live_database(store.connection().path(), database_copy.path);
  BackupCheck check = check_backup_file(database_copy.path);
  if (!check.ok) throw ValidationError("数据库副本未通过验证：" + check.problem);

  std::vector<ArchiveItem> items;
  items.push_back(measure(ARCHIVE_DATABASE, database_copy.path));
  std::error_code ec;
  std::vector<std::string> names;
  const fs::path files_root = path_of_text(files_dir);
  for (auto it = fs::recursive_directory_iterator(files_root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Symlinks are skipped; an error in the walk ends the loop without a throw, and the archive
    // then holds what was listed up to that point.
    if (!it->is_regular_file() || it->is_symlink()) continue;
    std::string relative = generic_text_of_path(fs::relative(it->path(), files_root));
    names.push_back(relative);
  }
  // Sorting makes the entry order independent of the order of directory iteration.
  std::sort(names.begin(), names.end());
  for (const std::string& relative : names) {
    std::string name = "files/" + relative;
    if (!archive_file_path_safe(name)) continue;  // nothing the restore could write back
    items.push_back(measure(name, path_in_folder(files_dir, relative)));
  }

  Json manifest = {{"format", ARCHIVE_FORMAT},
                   {"version", 1},
                   {"createdAt", clock::now_iso()},
                   {"appVersion", APP_VERSION},
                   {"counts", check.counts},
                   {"entries", Json::array()}};
  for (const ArchiveItem& item : items) {
    manifest["entries"].push_back({{"path", item.name}, {"size", item.size}, {"sha256", item.sha256}});
  }
  std::string manifest_text = manifest.dump(2);

  std::FILE* raw = guard::primitives().fopen(target.c_str(), "wb");
  if (raw == nullptr) throw ValidationError("无法写入完整备份文件（磁盘已满或没有写入权限）");
  // Registered right after the open, so a failed write anywhere below removes the partial target.
  RemovedAtEnd unfinished{target};
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(raw, std::fclose);
  try {
    zip::Writer writer([&](std::string_view bytes) {
      // A short write throws ValidationError, which passes through the catch below, since that
      // catch takes only ZipError.
      if (std::fwrite(bytes.data(), 1, bytes.size(), raw) != bytes.size()) {
        throw ValidationError("无法写入完整备份文件（磁盘已满或没有写入权限）");
      }
    });
    for (const ArchiveItem& item : items) {
      writer.begin(item.name, item.size, item.crc);
      std::uint32_t crc = 0;
      read_in_pieces(item.path, [&](std::string_view bytes) {
        crc = zip::crc32_of(bytes, crc);
        writer.data(bytes);
      });
      if (crc != item.crc) throw ValidationError("文件在打包时被改动，请重试：" + item.name);
    }
    writer.begin(ARCHIVE_MANIFEST, manifest_text.size(), zip::crc32_of(manifest_text));
    writer.data(manifest_text);
    writer.finish();
  } catch (const zip::ZipError&) {
    // Every ZipError from the writer is reported as the over-4GB message.
    throw ValidationError("数据超过 4GB，无法打包为一个完整备份");
  }
  // The buffered bytes are flushed and checked before the file is kept.
  if (std::fflush(raw) != 0) throw ValidationError("无法写入完整备份文件（磁盘已满或没有写入权限）");
  unfinished.path.clear();  // finished: keep it
  return manifest;
}

void restore_full_archive(Store& store, BackupShelf& shelf, const std::string& files_dir,
                          std::string_view bytes, const Json& user) {
  if (store._one("SELECT COUNT(*) AS n FROM cases")["n"].get<long long>() != 0) {
    throw ValidationError("当前安装中已有案件，只能在没有案件的新安装上从完整备份恢复");
  }
  std::vector<zip::Entry> entries;
  try {
    entries = zip::read_entries(bytes);
  } catch (const zip::ZipError&) {
    throw ValidationError("不是有效的完整备份文件（zip 格式不正确）");
  }
  std::map<std::string, const zip::Entry*> by_name;
  for (const zip::Entry& e : entries) {
    // Duplicate names are rejected, since by_name would keep only the first and the extra one
    // would go unchecked.
    if (!by_name.emplace(e.name, &e).second) throw ValidationError("完整备份中有重复的文件：" + e.name);
  }
  auto manifest_entry = by_name.find(ARCHIVE_MANIFEST);
  if (manifest_entry == by_name.end()) throw ValidationError("不是有效的完整备份文件（缺少清单）");
  // With exceptions off, text that is not JSON parses to a discarded value, which fails the
  // is_object test below.
  Json manifest = Json::parse(manifest_entry->second->bytes, nullptr, false);
  if (!manifest.is_object() || manifest.value("format", "") != ARCHIVE_FORMAT ||
      !manifest.contains("entries") || !manifest["entries"].is_array()) {
    throw ValidationError("不是有效的完整备份文件（清单格式不正确）");
  }
  // Every entry is named in the manifest with its checksum, and every checksum holds.
  std::size_t listed = 0;
  bool has_database = false;
  for (const Json& item : manifest["entries"]) {
    std::string path = item.is_object() ? item.value("path", "") : "";
    auto found = by_name.find(path);
    if (found == by_name.end()) throw ValidationError("完整备份不完整，缺少：" + path);
    if (path != ARCHIVE_DATABASE && !archive_file_path_safe(path)) {
      throw ValidationError("完整备份中含有不安全的路径：" + path);
    }
    const zip::Entry& entry = *found->second;
    if (!zip::crc_matches(entry) || sha256_of_bytes(entry.bytes) != item.value("sha256", "")) {
      throw ValidationError("完整备份的校验值不符，未做任何改动：" + path);
    }
    has_database = has_database || path == ARCHIVE_DATABASE;
    ++listed;
  }
  if (!has_database) throw ValidationError("完整备份中没有数据库");
  // The +1 is the manifest, which does not list itself: a database and two files give 3 listed
  // entries and 4 zip entries.
  if (listed + 1 != entries.size()) throw ValidationError("完整备份中有清单之外的文件，未做任何改动");

  // The database copy is checked like any backup.
  std::string auto_dir = shelf.folder_of("auto");
  files::make_dirs(auto_dir);
  RemovedAtEnd database_copy{path_in_folder(auto_dir, ".archive-restore.db.partial")};
  // The database entry is present, since has_database was checked above.
  files::write_all(database_copy.path, by_name[ARCHIVE_DATABASE]->bytes);
  BackupCheck check = check_backup_file(database_copy.path);
  if (!check.ok) throw ValidationError("完整备份中的数据库未通过验证：" + check.problem);

  // Attachment files go to a staging folder first; they join files/ only once the database is in.
  const fs::path files_path = path_of_text(files_dir);
  RemovedAtEnd staging{text_of_path(files_path.parent_path() / ".archive-files.partial"), true};
  // Leftovers from an earlier staging run are cleared before anything is written.
  files::remove_tree_quietly(staging.path);
  std::vector<std::pair<std::string, std::string>> moves;  // staged → final
  try {
    for (const Json& item : manifest["entries"]) {
      std::string path = item["path"];
      if (path == ARCHIVE_DATABASE) continue;
      // substr(6) drops "files/"; every path that is not the database passed
      // archive_file_path_safe above, so it has that prefix.
      std::string relative = path.substr(6);
      std::string staged = path_in_folder(staging.path, relative);
      files::make_dirs(text_of_path(path_of_text(staged).parent_path()));
      files::write_all(staged, by_name[path]->bytes);
      moves.emplace_back(staged, text_of_path(files_path / path_of_text(relative)));
    }
  } catch (const std::system_error&) {
    // A failed staged write leaves files/ as it was, and the staging tree is removed at the end.
    throw ValidationError("无法写入附件文件（可能磁盘空间不足），未做任何改动");
  }

  // The database goes in first; files are moved only once it returns, so a failed database restore
  // leaves files/ untouched.
  restore_checked_database(store, shelf, database_copy.path, user, "data.archive_restore",
                           manifest.value("createdAt", ""));
  for (const auto& [staged, final_path] : moves) {
    files::make_dirs(text_of_path(path_of_text(final_path).parent_path()));
    // Each staged file takes the place of any file already at its final path.
    files::replace(staged, final_path);
  }
}

}  // namespace qelvan
