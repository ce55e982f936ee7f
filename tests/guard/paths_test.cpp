// Path forms that every bypass, replay and trash-info decision rests on.
#include "guard/paths.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support.hpp"

namespace {

TEST(GuardPaths, NormpathFoldsLexically) {
  // Each pair is input and expected output. Dot and doubled-slash segments fold, and ".." at the
  // root is dropped. Exactly two leading slashes stay while three or more collapse to one. A
  // relative path keeps a ".." it cannot fold, and empty input becomes ".".
  const std::pair<const char*, const char*> cases[] = {
      {"/a/./b//c/", "/a/b/c"},
      {"/a/b/../c", "/a/c"},
      {"/../a", "/a"},
      {"//a/b", "//a/b"},
      {"///a//b", "/a/b"},
      {"a/../../b", "../b"},
      {"", "."},
      {"/", "/"},
      {"./", "."},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(guard::normpath(input), expected) << input;
}

// The root itself, a sibling that shares the prefix "/tmp", the filesystem root and a relative
// path all fail. Only a strict descendant on a segment boundary counts.
TEST(GuardPaths, UnderRootIsStrict) {
  EXPECT_TRUE(guard::is_under_root("/tmp/x", "/tmp"));
  EXPECT_TRUE(guard::is_under_root("/tmp/x/y", "/tmp"));
  EXPECT_FALSE(guard::is_under_root("/tmp", "/tmp"));
  EXPECT_FALSE(guard::is_under_root("/tmpfoo/x", "/tmp"));
  EXPECT_FALSE(guard::is_under_root("/", "/tmp"));
  EXPECT_FALSE(guard::is_under_root("relative", "/tmp"));
}

TEST(GuardPaths, SplitextKeepsLeadingDots) {
  // Leading dots belong to the stem, so ".bashrc" has no extension. Only the last dot splits, and
  // a trailing dot gives "." as the extension.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"report.pdf", "report", ".pdf"}, {"archive.tar.gz", "archive.tar", ".gz"},
      {"Makefile", "Makefile", ""},     {".bashrc", ".bashrc", ""},
      {"..x.txt", "..x", ".txt"},       {"a.", "a", "."},
  };
  for (const auto& [name, stem, ext] : cases) {
    auto [got_stem, got_ext] = guard::splitext(name);
    EXPECT_EQ(got_stem, stem) << name;
    EXPECT_EQ(got_ext, ext) << name;
  }
}

class GuardRealpath : public guard_test::GuardTest {};

#ifndef _WIN32  // symbolic links and the working folder through POSIX calls
TEST_F(GuardRealpath, ResolvesLinksAsFarAsThePathExists) {
  guard_test::make_dir(work_ + "/real/sub");
  ASSERT_EQ(::symlink((work_ + "/real").c_str(), (work_ + "/link").c_str()), 0);
  // Links are resolved for the part that exists, and the rest is folded lexically. link/sub
  // becomes real/sub, and missing/../x folds to x.
  EXPECT_EQ(guard::realpath_lenient(work_ + "/link/sub/missing/../x"), work_ + "/real/sub/x");
  // A relative link target is taken from the link's directory.
  ASSERT_EQ(::symlink("real/sub", (work_ + "/rel").c_str()), 0);
  EXPECT_EQ(guard::realpath_lenient(work_ + "/rel/f"), work_ + "/real/sub/f");
  // A loop stops the resolution instead of running forever.
  ASSERT_EQ(::symlink((work_ + "/loop").c_str(), (work_ + "/loop").c_str()), 0);
  EXPECT_EQ(guard::realpath_lenient(work_ + "/loop/a"), work_ + "/loop/a");
}

TEST_F(GuardRealpath, ComparisonFormIsAbsolute) {
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(work_.c_str()), 0);
  // The relative path is resolved against the current working folder. The test moves into work_,
  // restores the old folder before any check, and then expects work_/b.
  std::string form = guard::path_for_compare("a/../b");
  ASSERT_EQ(::chdir(cwd), 0);
  EXPECT_EQ(form, work_ + "/b");
}
#endif  // _WIN32

}  // namespace
