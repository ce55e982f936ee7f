// Where the program finds its web directory and window icon, for each way it can be laid out:
// installed under a prefix, resources beside the executable, a build tree of a checkout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/files.hpp"
#include "app/platform/places.hpp"

namespace fs = std::filesystem;

namespace {

// The places are native paths: on Windows the expectations below are written with '/' and
// compared in the system's form.
#ifdef _WIN32
std::string native(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}
#else
std::string native(std::string path) { return path; }
#endif

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/qelvan-places-XXXXXX";
    path_ = native(::mkdtemp(pattern));
  }
  ~TempDir() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The executable always sits in <root>/prefix/bin; `{root}` in a file's text is the root.
struct LayoutCase {
  const char* name;
  std::vector<std::string> dirs;
  std::vector<std::pair<std::string, std::string>> files;
  std::string application_dir;              // relative to the root
  std::optional<std::string> resource_dir;  // relative to the root
  std::optional<std::string> web_dir;       // relative to the root; nothing: the working directory
};

std::string expand(std::string text, const std::string& root) {
  for (size_t at; (at = text.find("{root}")) != std::string::npos;) text.replace(at, 6, root);
  return text;
}

}  // namespace

TEST(ResourcePlaces, FollowTheExecutablesLayout) {
  const std::string cache_line = "CMAKE_HOME_DIRECTORY:INTERNAL={root}/checkout\n";
  const std::vector<LayoutCase> cases = {
      {"installed under a prefix", {"prefix/share/qelvan/web"}, {},
       "prefix/share/qelvan", "prefix/share/qelvan", "prefix/share/qelvan/web"},
      {"installed wins over beside the executable", {"prefix/share/qelvan/web", "prefix/bin/web"}, {},
       "prefix/share/qelvan", "prefix/share/qelvan", "prefix/share/qelvan/web"},
      {"share/qelvan without web is not an installation", {"prefix/share/qelvan", "prefix/bin/web"}, {},
       "prefix/bin", "prefix/bin", "prefix/bin/web"},
      {"beside the executable", {"prefix/bin/web"}, {},
       "prefix/bin", "prefix/bin", "prefix/bin/web"},
      {"build tree with its own built web", {"prefix/bin/web", "checkout/web"},
       {{"prefix/bin/CMakeCache.txt", "# cache\n" + cache_line}},
       "prefix/bin", "prefix/bin", "prefix/bin/web"},
      {"build tree of a checkout", {"prefix/bin", "checkout/web"},
       {{"prefix/bin/CMakeCache.txt", "CMAKE_BUILD_TYPE:STRING=Release\r\n" + cache_line}},
       "checkout", std::nullopt, "checkout/web"},
      {"build tree whose checkout is gone", {"prefix/bin"},
       {{"prefix/bin/CMakeCache.txt", cache_line}},
       "prefix/bin", std::nullopt, std::nullopt},
      {"nothing anywhere", {"prefix/bin", "checkout/web"}, {},
       "prefix/bin", std::nullopt, std::nullopt},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const std::string& root = tmp.path();
    for (const std::string& dir : c.dirs) fs::create_directories(root + "/" + dir);
    // CMake writes its cache with '/' on every system.
    std::string cmake_root = root;
    std::replace(cmake_root.begin(), cmake_root.end(), '\\', '/');
    for (const auto& [path, text] : c.files) {
      qelvan::files::write_all(root + "/" + path, expand(text, cmake_root));
    }

    qelvan::ResourcePlaces places = qelvan::resource_places_for(native(root + "/prefix/bin"));
    EXPECT_EQ(places.application_dir, native(root + "/" + c.application_dir));
    if (c.resource_dir) {
      EXPECT_EQ(places.resource_dir, native(root + "/" + *c.resource_dir));
    } else {
      EXPECT_EQ(places.resource_dir, std::nullopt);
    }
    std::string expected_web =
        c.web_dir ? native(root + "/" + *c.web_dir) : (fs::current_path() / "web").string();
    EXPECT_EQ(qelvan::locate_web_dir(places), expected_web);
  }
}

TEST(ResourcePlaces, IconIsTheBasesIconThenItsBuildFolders) {
  TempDir tmp;
  const std::string base = native(tmp.path() + "/share");
  const std::string other = native(tmp.path() + "/checkout");
  fs::create_directories(base + "/build");
  fs::create_directories(other);
  qelvan::files::write_all(other + "/icon.ico", "not ours");
  qelvan::ResourcePlaces installed{other, base};
  qelvan::ResourcePlaces development{base, std::nullopt};

  // The resource directory is the base when there is one; the application directory is not looked at.
  EXPECT_EQ(qelvan::_icon_file(installed), std::nullopt);
  EXPECT_EQ(qelvan::_icon_file(development), std::nullopt);

  qelvan::files::write_all(base + "/build/icon.ico", "built");
  EXPECT_EQ(qelvan::_icon_file(installed), native(base + "/build/icon.ico"));
  EXPECT_EQ(qelvan::_icon_file(development), native(base + "/build/icon.ico"));

  qelvan::files::write_all(base + "/icon.ico", "placed");
  EXPECT_EQ(qelvan::_icon_file(installed), native(base + "/icon.ico"));
}
