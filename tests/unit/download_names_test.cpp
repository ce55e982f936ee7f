// Where the desktop window saves downloads: the folder choice and names that never overwrite.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/window/download_names.hpp"
#include "app/platform/files.hpp"

namespace qelvan {
namespace {

// A configured folder is used as given. An empty or missing one falls back to Downloads under the
// home folder, and a trailing slash on home does not produce a doubled separator.
TEST(DownloadFolder, ConfiguredFolderElseDownloadsUnderHome) {
  EXPECT_EQ(download_folder(std::string("/home/li/下载"), "/home/li"), "/home/li/下载");
  EXPECT_EQ(download_folder(std::string("/home/li/"), "/home/li"), "/home/li/Downloads");  // unset
  EXPECT_EQ(download_folder(std::string(""), "/home/li"), "/home/li/Downloads");
  EXPECT_EQ(download_folder(std::nullopt, "/home/li/"), "/home/li/Downloads");
}

TEST(DownloadName, KeepsOnlyAPlainFileName) {
  const std::pair<std::string, std::string> cases[] = {
      {"判决书.pdf", "判决书.pdf"},
      {"../../.bashrc", ".bashrc"},
      {"a/b\\c.txt", "c.txt"},
      {"..", "下载文件"},
      {"", "下载文件"},
      {"bad\nname.txt", "badname.txt"},
      {"a\u202Egnp.exe", "agnp.exe"},
      {"c1\u0085\u2066x\u2069.txt", "c1x.txt"},
      {"CON", "_CON"},
      {"dir/aux.txt", "_aux.txt"},
      {"Lpt3.tar.gz", "_Lpt3.tar.gz"},
      {"co\u202En.txt", "_con.txt"},
  };
  for (const auto& [given, expected] : cases) EXPECT_EQ(safe_download_name(given), expected) << given;
}

TEST(DownloadPath, CountsUpInsteadOfOverwriting) {
  char pattern[] = "/tmp/qelvan-downloads-XXXXXX";
  std::string dir = ::mkdtemp(pattern);
  EXPECT_EQ(unique_download_path(dir, "台账.csv"), dir + "/台账.csv");
  files::write_all(dir + "/台账.csv", "x");
  // The counter goes before the last extension. Names with no extension, or only a leading dot,
  // get it at the end.
  EXPECT_EQ(unique_download_path(dir, "台账.csv"), dir + "/台账 (1).csv");
  files::write_all(dir + "/台账 (1).csv", "x");
  EXPECT_EQ(unique_download_path(dir, "台账.csv"), dir + "/台账 (2).csv");
  files::write_all(dir + "/README", "x");
  EXPECT_EQ(unique_download_path(dir, "README"), dir + "/README (1)");
  files::write_all(dir + "/.env", "x");
  EXPECT_EQ(unique_download_path(dir, ".env"), dir + "/.env (1)");
  files::remove_tree_quietly(dir);
}

}  // namespace
}  // namespace qelvan
