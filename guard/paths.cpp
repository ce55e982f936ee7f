/*
 * Path text helpers built on string work, touching the file system only to read the current
 * directory and to follow symbolic links. normpath, abspath, relpath, join, dirname, basename and
 * splitext are purely lexical. realpath_lenient walks a path one component at a time through
 * join_real, following each link it meets and keeping any part that does not exist as written,
 * then normalises the result with abspath. path_for_compare chains abspath and realpath_lenient,
 * and is_under_root compares two absolute paths through relpath. The UTF-8 helpers scan a string
 * sequence by sequence.
 */
#include "guard/paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <optional>

#include "app/formats/utf8.hpp"
#ifdef _WIN32
#include "guard/posix_win.hpp"
#endif

namespace guard {
namespace {

std::string current_directory() {
  std::string buffer(4096, '\0');
  // getcwd fails with ERANGE when the buffer is too short, so the buffer doubles until the path
  // fits; any other failure falls back to "/".
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return "/";
    buffer.resize(buffer.size() * 2);
  }
  // getcwd writes a terminated string into the larger buffer, so cutting at the first NUL drops
  // the unused padding.
  buffer.resize(std::char_traits<char>::length(buffer.c_str()));
  return buffer;
}

bool is_link(const std::string& path) {
  struct stat st {};
  // lstat, not stat, so the link itself is inspected rather than what it points to.
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::optional<std::string> read_link(const std::string& path) {
  std::string target(4096, '\0');
  ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
  if (n < 0) return std::nullopt;
  // readlink does not terminate its output; n is the byte count.
  target.resize(static_cast<size_t>(n));
  return target;
}

// Lenient resolution of `rest` onto the already resolved `path`; false on a link loop, the
// result then holding the unresolved remainder.
std::pair<std::string, bool> join_real(std::string path, std::string rest,
                                       std::map<std::string, std::optional<std::string>>& seen,
                                       int depth) {
  // An absolute link target restarts the walk at the root, discarding the prefix resolved so far.
  if (!rest.empty() && rest[0] == '/') {
    rest.erase(0, 1);
    path = "/";
  }
  while (!rest.empty()) {
    auto slash = rest.find('/');
    std::string name = rest.substr(0, slash);
    rest = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
    if (name.empty() || name == ".") continue;
    // ".." removes the last resolved component lexically; because links along `path` are already
    // resolved, this is the parent of the real directory. A path made only of ".." grows by one:
    // ".." becomes "../..", and an empty path becomes "..".
    if (name == "..") {
      if (!path.empty()) {
        std::string last = basename(path);
        path = dirname(path);
        if (last == "..") path = join(join(path, ".."), "..");
      } else {
        path = "..";
      }
      continue;
    }
    std::string newpath = join(path, name);
    // Components that are not links, including ones that do not exist, are appended as written.
    if (!is_link(newpath)) {
      path = newpath;
      continue;
    }
    // `seen` maps each link already met to its resolution; an entry still nullopt means that link
    // is being resolved further up the recursion, so meeting it again is a loop and the walk stops
    // with the rest unresolved.
    auto known = seen.find(newpath);
    if (known != seen.end()) {
      if (known->second) {
        path = *known->second;
        continue;
      }
      return {join(newpath, rest), false};
    }
    auto target = read_link(newpath);
    // An unreadable link, or one met past the depth limit, is kept as a plain component.
    if (!target || depth > 40) {
      path = newpath;
      continue;
    }
    seen[newpath] = std::nullopt;
    // The target is resolved against `path`, the link's parent directory, so a relative target is
    // read from where the link sits.
    auto [resolved, ok] = join_real(path, *target, seen, depth + 1);
    if (!ok) return {join(resolved, rest), false};
    path = resolved;
    // Caching the result lets later passes through the same link skip readlink.
    seen[newpath] = path;
  }
  return {path, true};
}

}  // namespace

std::string normpath(const std::string& path) {
  if (path.empty()) return ".";
  size_t initial = 0;
  if (path[0] == '/') {
    // "//x" gives 2, while "/x" and "///x" give 1.
    initial = (path.size() > 1 && path[1] == '/' && (path.size() == 2 || path[2] != '/')) ? 2 : 1;
  }
  std::vector<std::string> parts;
  for (const std::string& comp : split_components(path)) {
    if (comp == ".") continue;
    // ".." is kept when it cannot be folded: leading in a relative path or after another "..". In
    // an absolute path a ".." at the root is dropped, so "/a/../../b" gives "/b", while "a/../.."
    // gives "..".
    if (comp != ".." || (initial == 0 && parts.empty()) ||
        (!parts.empty() && parts.back() == "..")) {
      parts.push_back(comp);
    } else if (!parts.empty()) {
      parts.pop_back();
    }
  }
  std::string result(initial, '/');
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) result += '/';
    result += parts[i];
  }
  // A path that folds away entirely, such as "a/..", gives ".".
  return result.empty() ? "." : result;
}

std::string abspath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return normpath(path);
  return normpath(join(current_directory(), path));
}

std::string realpath_lenient(const std::string& path) {
  std::map<std::string, std::optional<std::string>> seen;
  // An absolute path needs no start, because join_real resets to "/" on the leading slash.
  std::string start = (!path.empty() && path[0] == '/') ? std::string() : current_directory();
  // abspath folds any ".." join_real left in place and makes a relative remainder absolute.
  return abspath(join_real(start, path, seen, 0).first);
}

std::string path_for_compare(const std::string& path) {
  // abspath first fixes a relative path to the current directory and folds ".." lexically, before
  // any link is followed.
  return realpath_lenient(abspath(path));
}

std::string relpath(const std::string& path, const std::string& start) {
  auto target = split_components(path);
  auto base = split_components(start);
  size_t common = 0;
  while (common < target.size() && common < base.size() && target[common] == base[common]) ++common;
  std::string result;
  // "/a/b/c" from "/a/x" shares one component, climbs one "..", then appends b and c: "../b/c".
  for (size_t i = common; i < base.size(); ++i) result = join(result, "..");
  for (size_t i = common; i < target.size(); ++i) result = join(result, target[i]);
  return result.empty() ? "." : result;
}

bool is_under_root(const std::string& item, const std::string& root) {
  if (item.empty() || root.empty() || item[0] != '/' || root[0] != '/') return false;
  std::string rel = relpath(item, root);
  // "/a/b" under "/a" gives "b"; the root itself gives "." and a sibling "/ab" gives "../ab", both
  // rejected.
  return !rel.empty() && rel != "." && rel != ".." && rel.rfind("../", 0) != 0 && rel[0] != '/';
}

std::vector<std::string> split_components(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  // `<=` lets the segment after the last slash be read; empty segments from doubled or trailing
  // slashes are skipped, so "//a//b/" gives {"a", "b"}.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (slash > start) parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

std::string basename(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string dirname(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  std::string head = path.substr(0, slash + 1);
  size_t keep = head.find_last_not_of('/');
  // "a/b//c" gives "a/b"; a head of only slashes is kept whole, so "/a" gives "/".
  return keep == std::string::npos ? head : head.substr(0, keep + 1);
}

std::string join(const std::string& a, const std::string& b) {
  // An absolute `b` replaces `a` entirely.
  if (!b.empty() && b[0] == '/') return b;
  if (a.empty()) return b;
  if (a.back() == '/') return a + b;
  return a + "/" + b;
}

std::pair<std::string, std::string> splitext(const std::string& name) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return {name, ""};
  size_t first_non_dot = name.find_first_not_of('.');
  // "archive.tar.gz" gives ("archive.tar", ".gz"); "..x" has no extension because its only dots
  // lead; "a." gives ("a", ".").
  if (first_non_dot == std::string::npos || dot < first_non_dot) return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

namespace {

// Length of the valid UTF-8 sequence at `i`, or 0 when none starts there.
size_t utf8_sequence_length(const std::string& text, size_t i) {
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  // ASCII bytes are one-byte sequences and skip the decoder.
  if (data[i] < 0x80) return 1;
  size_t valid_prefix = 0;
  return qelvan::utf8_length(data + i, data + text.size(), valid_prefix);
}

}  // namespace

bool is_valid_utf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    size_t length = utf8_sequence_length(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string utf8_with_replacement(const std::string& text) {
  std::string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t length = utf8_sequence_length(text, i);
    if (length == 0) {
      // Each undecodable byte becomes one replacement character and the scan resumes at the next
      // byte, so one bad byte grows to three output bytes.
      result += "\xEF\xBF\xBD";
      ++i;
    } else {
      result.append(text, i, length);
      i += length;
    }
  }
  return result;
}

}  // namespace guard
