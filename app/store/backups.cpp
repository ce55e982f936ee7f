/*
 * Keeps backup files and a JSON manifest of what each check found. make_backup copies the live
 * database under a hidden partial name, checks it, records it, then renames it; automatic backups
 * are then thinned and copied to a second folder. list merges on-request files found in the root
 * folder with manifest records whose files still exist, and find and verify work from that list.
 * manifest_mutex_ guards each load-change-save of the manifest, and making_mutex_ lets one copy of
 * the live database run at a time.
 */
#include "app/store/backups.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/errors.hpp"
#include "app/platform/clock.hpp"
#include "app/platform/files.hpp"
#include "app/platform/path_text.hpp"
#include "app/store/backup_plan.hpp"
#include "app/store/store.hpp"
#include "guard/file_primitives.hpp"
#ifdef _WIN32
#include "guard/posix_win.hpp"
#endif

namespace qelvan {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* MANIFEST_NAME = "manifest.json";
constexpr const char* PARTIAL_SUFFIX = ".partial";

std::string in_folder(const std::string& dir, const std::string& name) {
  return path_in_folder(dir, name);
}

//! `path` with the system's own separators: on Windows "/" and "\" name the same folder, so a
//! listed file is found however its path was written; on Linux a backslash is part of a name.
std::string separators_of_this_system(std::string path) {
#ifdef _WIN32
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
#endif
  return path;
}

// Missing files and anything that is not a regular file give nullopt, which list treats as no
// backup at all.
std::optional<std::int64_t> file_size(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<std::int64_t>(info.st_size);
}

//! "qelvan-YYYYmmdd-HHMMSS.db" (the on-request backups) → "YYYY-MM-DDTHH:MM:SS", else "".
std::string time_of_manual_name(const std::string& name) {
  // The 25 characters are "qelvan-", 8 digits, "-", 6 digits and ".db"; names from make_backup
  // carry the kind after the prefix, so they never take this form.
  if (name.size() != 25 || name.rfind("qelvan-", 0) != 0 || name.substr(22) != ".db") return "";
  std::string d = name.substr(7, 8), t = name.substr(16, 6);
  if (name[15] != '-' || !std::all_of(d.begin(), d.end(), ::isdigit) ||
      !std::all_of(t.begin(), t.end(), ::isdigit)) {
    return "";
  }
  return d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2) + "T" + t.substr(0, 2) + ":" +
         t.substr(2, 2) + ":" + t.substr(4, 2);
}

// The keys must match those read by entry_of_record; the path is not stored, it is rebuilt from
// folder and name when listing.
Json entry_record(const BackupEntry& e) {
  return {{"name", e.name},         {"kind", e.kind},         {"folder", e.folder},
          {"createdAt", e.created_at}, {"size", e.size},     {"verified", e.verified},
          {"sha256", e.sha256},     {"checkedAt", e.checked_at}, {"problem", e.problem},
          {"counts", e.counts}};
}

// Absent keys fall back to defaults, so a sparse record loads as unverified with empty text.
BackupEntry entry_of_record(const Json& r) {
  BackupEntry e;
  e.name = r.value("name", "");
  e.kind = r.value("kind", "");
  e.folder = r.value("folder", "");
  e.created_at = r.value("createdAt", "");
  e.size = r.value("size", std::int64_t{0});
  e.verified = r.value("verified", false);
  e.sha256 = r.value("sha256", "");
  e.checked_at = r.value("checkedAt", "");
  e.problem = r.value("problem", "");
  if (r.contains("counts") && r["counts"].is_object()) e.counts = r["counts"];
  return e;
}

//! The Chinese reason for a failed file operation in the second folder.
std::string reason_of(int err) {
  switch (err) {
    case ENOSPC:
    case EDQUOT:
      return "磁盘空间不足";
    case EROFS:
      return "文件夹是只读的";
    case EACCES:
    case EPERM:
      return "没有写入权限";
    case ENOENT:
    case ENOTDIR:
      return "文件夹不存在";
    default:
      return std::strerror(err);
  }
}

}  // namespace

BackupShelf::BackupShelf(std::string backup_root) : root_(std::move(backup_root)) {}

// Every kind but "safety" maps to the auto folder.
std::string BackupShelf::folder_of(const std::string& kind) const {
  return in_folder(root_, kind == "safety" ? "safety" : "auto");
}

// The one manifest for all kinds lives in the auto folder; a missing, unparsable or ill-shaped one
// is replaced by an empty list.
Json BackupShelf::load_manifest() const {
  std::string path = in_folder(folder_of("auto"), MANIFEST_NAME);
  try {
    if (files::exists(path)) {
      Json manifest = Json::parse(files::read_all(path));
      if (manifest.is_object() && manifest.contains("backups") && manifest["backups"].is_array()) {
        return manifest;
      }
    }
  } catch (const std::exception&) {
    // An unreadable manifest lists nothing as verified; the files stay and can be checked again.
  }
  return {{"version", 1}, {"backups", Json::array()}};
}

void BackupShelf::save_manifest(const Json& manifest) const {
  std::string dir = folder_of("auto");
  files::make_dirs(dir);
  std::string path = in_folder(dir, MANIFEST_NAME);
  std::string temporary = path + ".tmp";
  // The whole text goes to a separate file that files::replace then puts over the manifest, so the
  // manifest file itself is never written piece by piece.
  files::write_all(temporary, manifest.dump(2));
  files::replace(temporary, path);
}

void BackupShelf::record(const BackupEntry& entry) {
  // Loading and saving under one lock keeps a concurrent record or forget from losing the other's
  // change.
  std::lock_guard<std::mutex> lock(manifest_mutex_);
  Json manifest = load_manifest();
  Json& list = manifest["backups"];
  Json kept = Json::array();
  for (const Json& r : list) {
    // An older record of the same folder and name is dropped, so each pair appears at most once
    // and the new one goes last.
    if (r.value("folder", "") == entry.folder && r.value("name", "") == entry.name) continue;
    kept.push_back(r);
  }
  kept.push_back(entry_record(entry));
  list = std::move(kept);
  save_manifest(manifest);
}

void BackupShelf::forget(const std::string& folder, const std::string& name) {
  std::lock_guard<std::mutex> lock(manifest_mutex_);
  Json manifest = load_manifest();
  Json kept = Json::array();
  for (const Json& r : manifest["backups"]) {
    if (r.value("folder", "") == folder && r.value("name", "") == name) continue;
    kept.push_back(r);
  }
  manifest["backups"] = std::move(kept);
  save_manifest(manifest);
}

BackupOutcome BackupShelf::make_backup(Store& store, const std::string& kind,
                                       const std::string& second_dir) {
  BackupOutcome outcome;
  {
    // Only the copy, its check and its recording hold this lock; thinning and the second folder
    // run after it is released.
    std::lock_guard<std::mutex> making(making_mutex_);
    std::string dir = folder_of(kind);
    files::make_dirs(dir);
    std::string stem = "qelvan-" + kind + "-" + clock::format_local(clock::now(), "%Y%m%d-%H%M%S");
    std::string name = stem + ".db";
    // A clash with an existing name tries stem-2.db, then stem-3.db and so on.
    for (int n = 2; files::exists(in_folder(dir, name)); ++n) {
      name = stem + "-" + std::to_string(n) + ".db";
    }
    std::string final_path = in_folder(dir, name);
    std::string temporary = in_folder(dir, "." + name + PARTIAL_SUFFIX);

    copy_live_database(store.connection().path(), temporary);
    BackupCheck check = check_backup_file(temporary);
    if (!check.ok) {
      files::remove_file_if_exists(temporary);
      throw ValidationError("备份未通过验证：" + check.problem);
    }
    BackupEntry& entry = outcome.entry;
    entry.file = final_path;
    entry.name = name;
    entry.kind = kind;
    entry.folder = "main";
    // Taken from the clock after the copy and check, so it can be later than the time in the file
    // name.
    entry.created_at = clock::now_iso();
    entry.size = check.size;
    entry.verified = true;
    entry.sha256 = check.sha256;
    entry.checked_at = entry.created_at;
    entry.counts = check.counts;
    // Recorded before the rename: a file under a listed name always has its record.
    try {
      record(entry);
      files::replace(temporary, final_path);
    } catch (...) {
      // If record succeeded but the rename failed, the record stays without a file; list skips
      // such a record because its file has no size.
      files::remove_file_if_exists(temporary);
      throw;
    }
  }
  // Safety copies are never thinned or copied to the second folder.
  if (kind == "auto") {
    thin("main", folder_of("auto"), outcome.entry.name);
    if (!second_dir.empty()) {
      outcome.second_problem = copy_to_second(outcome.entry, second_dir);
      // The second folder is thinned only when the copy there passed.
      if (outcome.second_problem.empty()) thin("second", second_dir, outcome.entry.name);
    }
  }
  return outcome;
}

std::string BackupShelf::copy_to_second(const BackupEntry& entry, const std::string& second_dir) {
  if (!files::is_directory(second_dir)) return "第二备份文件夹不存在或无法访问：" + second_dir;
  std::string final_path = in_folder(second_dir, entry.name);
  std::string temporary = in_folder(second_dir, "." + entry.name + PARTIAL_SUFFIX);
  auto drop_temporary = [&] {
    try {
      files::remove_file_if_exists(temporary);
    } catch (const std::exception&) {
    }
  };
  // Cleared first so that the value read after a failed copy comes from that call.
  errno = 0;
  if (guard::primitives().copyfile(entry.file.c_str(), temporary.c_str()) != 0) {
    int err = errno;
    drop_temporary();
    return "无法写入第二备份文件夹 " + second_dir + "：" + reason_of(err);
  }
  BackupCheck check = check_backup_file(temporary);
  // Matching the main copy's checksum catches a copy whose bytes differ in transit even when it
  // still passes the database check.
  if (!check.ok || check.sha256 != entry.sha256) {
    drop_temporary();
    return "第二备份文件夹中的副本校验不符：" + second_dir;
  }
  // The copy keeps the main entry's checksum, size and counts; only its path, folder and check
  // time change.
  BackupEntry copy = entry;
  copy.file = final_path;
  copy.folder = "second";
  copy.checked_at = clock::now_iso();
  try {
    record(copy);
    files::replace(temporary, final_path);
  } catch (const std::system_error& e) {
    drop_temporary();
    // The record just written is taken out again, since no file will stand under its name.
    forget("second", copy.name);
    return "无法写入第二备份文件夹 " + second_dir + "：" + reason_of(e.code().value());
  } catch (const std::exception&) {
    drop_temporary();
    return "无法写入第二备份文件夹：" + second_dir;
  }
  return "";
}

// The candidates come from the manifest records of the folder, not from the files present in it.
void BackupShelf::thin(const std::string& folder, const std::string& dir,
                       const std::string& just_made) {
  std::vector<BackupEntry> autos;
  {
    std::lock_guard<std::mutex> lock(manifest_mutex_);
    // The manifest is kept in a variable: a range over a member of the temporary would outlive it.
    Json manifest = load_manifest();
    for (const Json& r : manifest["backups"]) {
      BackupEntry e = entry_of_record(r);
      if (e.folder == folder && e.kind == "auto") autos.push_back(std::move(e));
    }
  }
  std::vector<std::string> created;
  for (const auto& e : autos) created.push_back(e.created_at);
  // The returned indexes refer to autos, which is in manifest order.
  for (std::size_t index : backups_to_drop(created, clock::today_iso())) {
    // Backups made within one second tie on their time; the one just made is always kept.
    if (autos[index].name == just_made) continue;
    try {
      files::remove_file_if_exists(in_folder(dir, autos[index].name));
      // The file goes before its record: if removing it throws, the record stays and the next
      // round tries again.
      forget(folder, autos[index].name);
    } catch (const std::exception&) {
      // Left for the next round; a backup kept too long loses nothing.
    }
  }
}

std::vector<BackupEntry> BackupShelf::list(const std::string& second_dir) const {
  std::vector<BackupEntry> out;
  Json records;
  {
    std::lock_guard<std::mutex> lock(manifest_mutex_);
    // The records are copied under the lock and the folders are then read without it.
    records = load_manifest()["backups"];
  }
  auto recorded = [&](const std::string& folder, const std::string& name) -> const Json* {
    for (const Json& r : records) {
      if (r.value("folder", "") == folder && r.value("name", "") == name) return &r;
    }
    return nullptr;
  };
  // The on-request copies: every file of their name form in the backup folder itself.
  std::error_code ec;
  // With the error_code form a missing or unreadable root yields no entries instead of throwing.
  for (const auto& item : std::filesystem::directory_iterator(path_of_text(root_), ec)) {
    std::string name = text_of_path(item.path().filename());
    std::string created = time_of_manual_name(name);
    if (created.empty()) continue;
    std::string path = in_folder(root_, name);
    std::optional<std::int64_t> size = file_size(path);
    if (!size) continue;
    BackupEntry e;
    // A record is reused only when it is of kind manual; otherwise the entry starts unverified
    // with no checksum.
    if (const Json* r = recorded("main", name); r && r->value("kind", "") == "manual") {
      e = entry_of_record(*r);
      // A file changed since its check is not the one that was checked.
      if (e.size != *size) e.verified = false;
    }
    // Values from the name and the file override whatever the record held.
    e.file = path;
    e.name = name;
    e.kind = "manual";
    e.folder = "main";
    e.created_at = created;
    e.size = *size;
    out.push_back(std::move(e));
  }
  for (const Json& r : records) {
    BackupEntry e = entry_of_record(r);
    // Manual records are listed only through their files above, so one is never listed twice.
    if (e.kind == "manual") continue;
    std::string dir;
    if (e.folder == "main") {
      dir = folder_of(e.kind);
    } else if (e.folder == "second" && !second_dir.empty()) {
      dir = second_dir;
    } else {
      continue;
    }
    e.file = in_folder(dir, e.name);
    std::optional<std::int64_t> size = file_size(e.file);
    if (!size) continue;  // recorded, but the rename never happened or the file is gone
    if (*size != e.size) e.verified = false;
    out.push_back(std::move(e));
  }
  // The fixed-width time text orders like the times, so this is newest first.
  std::stable_sort(out.begin(), out.end(), [](const BackupEntry& a, const BackupEntry& b) {
    if (a.created_at != b.created_at) return a.created_at > b.created_at;
    return a.folder < b.folder;  // "main" before "second"
  });
  return out;
}

std::optional<BackupEntry> BackupShelf::find(const std::string& file,
                                             const std::string& second_dir) const {
  // Only a listed entry is ever returned, and its own path is what gets opened: the given
  // text is compared, never used as a path.
  std::string wanted = separators_of_this_system(file);
  // list runs again on each call, so the match reflects the folders as they are now.
  for (BackupEntry& e : list(second_dir)) {
    if (e.file == wanted) return std::move(e);
  }
  return std::nullopt;
}

BackupEntry BackupShelf::verify(const BackupEntry& listed) {
  BackupEntry e = listed;
  BackupCheck check = check_backup_file(e.file);
  // The check time is updated and recorded whether the check passes or not.
  e.checked_at = clock::now_iso();
  bool known_sum = !listed.sha256.empty();
  // A file whose bytes differ from those recorded at backup time is reported as changed, which
  // says more than whatever the database check then trips over.
  if (known_sum && !check.sha256.empty() && check.sha256 != listed.sha256) {
    e.verified = false;
    e.problem = "备份文件已被改动或损坏（校验值与备份时不符）";
  } else if (!check.ok) {
    e.verified = false;
    e.problem = check.problem;
  } else {
    e.verified = true;
    e.problem.clear();
    // A copy without a recorded checksum takes the new one as its reference.
    e.sha256 = check.sha256;
    e.size = check.size;
    e.counts = check.counts;
  }
  // The checksum made at backup time stays the reference for later checks.
  if (known_sum) e.sha256 = listed.sha256;
  record(e);
  return e;
}

std::optional<std::string> BackupShelf::newest_auto_at() const {
  std::optional<std::string> newest;
  // Passing an empty second folder leaves out second-folder copies, and list has already
  // unverified any copy whose size changed.
  for (const BackupEntry& e : list("")) {
    if (e.kind == "auto" && e.folder == "main" && e.verified &&
        (!newest || e.created_at > *newest)) {
      newest = e.created_at;
    }
  }
  return newest;
}

void BackupShelf::remove_partials(const std::string& second_dir) const {
  // The root folder, where on-request copies live, is not scanned.
  std::vector<std::string> dirs = {folder_of("auto"), folder_of("safety")};
  if (!second_dir.empty()) dirs.push_back(second_dir);
  for (const std::string& dir : dirs) {
    std::error_code ec;
    for (const auto& item : std::filesystem::directory_iterator(path_of_text(dir), ec)) {
      std::string name = text_of_path(item.path().filename());
      // A name counts as partial when it starts with a dot, is longer than the suffix and contains
      // ".partial" anywhere.
      bool partial = name.size() > std::strlen(PARTIAL_SUFFIX) && name[0] == '.' &&
                     name.find(PARTIAL_SUFFIX) != std::string::npos;
      if (!partial) continue;
      try {
        // A file that cannot be removed is left for a later start.
        files::remove_file_if_exists(in_folder(dir, name));
      } catch (const std::exception&) {
      }
    }
  }
}

}  // namespace qelvan
