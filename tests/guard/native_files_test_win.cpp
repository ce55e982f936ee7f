// The guard's Windows back-end on the real system: the native file primitives on Chinese names,
// their errno values, tree removal that leaves a junction's target alone, the short path name
// and the Recycle Bin through the shell.
#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <string>

#include "guard/file_primitives.hpp"
#include "guard/platform.hpp"
#include "guard/trash_platform.hpp"
#include "guard/wide_path.hpp"

namespace {

// Every helper in this file uses the native table, so these tests exercise the back-end with no
// guard wrapper in between.
const guard::FilePrimitives& fs() { return guard::native_primitives(); }

// Converts the UTF-8 path to UTF-16 and asks for its attributes. INVALID_FILE_ATTRIBUTES is the
// call's result when the path cannot be found or read, so that means absent here.
bool present(const std::string& path) {
  return ::GetFileAttributesW(guard::win::widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Reads the whole file through the native fopen in binary mode, 256 bytes at a time. A file that
// cannot be opened reads as "<missing>", so a comparison fails showing that value.
std::string read_text(const std::string& path) {
  std::FILE* file = fs().fopen(path.c_str(), "rb");
  if (file == nullptr) return "<missing>";
  std::string text;
  char buffer[256];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  std::fclose(file);
  return text;
}

void write_text(const std::string& path, const std::string& text) {
  std::FILE* file = fs().fopen(path.c_str(), "wb");
  // ASSERT_NE in a void helper returns only from this helper, not from the calling test.
  ASSERT_NE(file, nullptr) << path;
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
}

class NativeFiles : public ::testing::Test {
 protected:
  // Makes a unique temporary folder in the working folder, then a nested folder whose name holds a
  // space and Chinese characters. Every test path therefore crosses non-ASCII UTF-8 and a space.
  void SetUp() override {
    char pattern[] = "qelvan-guard-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    base_ = std::string(pattern) + "/案件 材料";
    ASSERT_EQ(fs().makedirs(base_.c_str(), 0777, false), 0);
    // root_ is kept apart from base_ so that TearDown also removes siblings of base_, such as the
    // outside folder in the junction test.
    root_ = pattern;
  }
  void TearDown() override { fs().rmtree(root_.c_str(), true, nullptr); }
  std::string root_;
  std::string base_;
};

TEST_F(NativeFiles, ChineseNamesRoundTripAndReplaceIsAtomicOverAnExistingFile) {
  std::string target = base_ + "/起诉状.txt";
  std::string temporary = target + ".tmp";
  write_text(target, "旧");
  write_text(temporary, "新");
  // rename refuses an existing destination on Windows; replace takes it over.
  EXPECT_EQ(fs().rename(temporary.c_str(), target.c_str()), -1);
  EXPECT_EQ(errno, EEXIST);
  ASSERT_EQ(fs().replace(temporary.c_str(), target.c_str()), 0);
  EXPECT_EQ(read_text(target), "新");
  EXPECT_FALSE(present(temporary));
  // The name as Windows lists it is the same UTF-8 name.
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileW(guard::win::widen(base_ + "/*.txt").c_str(), &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  ::FindClose(search);
  EXPECT_EQ(guard::win::narrow(found.cFileName), "起诉状.txt");
}

// One failing call per row: a label for messages, a function taking the base folder, and the errno
// value the call must leave.
struct ErrnoCase {
  const char* name;
  int (*call)(const std::string& base);
  int expected;
};

TEST_F(NativeFiles, FailuresCarryThePosixErrno) {
  write_text(base_ + "/文件", "x");
  ASSERT_EQ(fs().mkdir((base_ + "/目录").c_str(), 0777), 0);
  write_text(base_ + "/目录/内容", "x");
  // The rows run against the file 文件 and the non-empty folder 目录 created just above.
  const ErrnoCase cases[] = {
      {"unlink of a directory",
       [](const std::string& b) { return fs().unlink((b + "/目录").c_str()); }, EISDIR},
      {"rmdir of a full directory",
       [](const std::string& b) { return fs().rmdir((b + "/目录").c_str()); }, ENOTEMPTY},
      {"unlink of a missing file",
       [](const std::string& b) { return fs().unlink((b + "/没有").c_str()); }, ENOENT},
      {"mkdir over a file",
       [](const std::string& b) { return fs().mkdir((b + "/文件").c_str(), 0777); }, EEXIST},
      {"a directory handle",
       [](const std::string& b) { return fs().unlink_at(3, (b + "/文件").c_str()); }, ENOSYS},
  };
  for (const ErrnoCase& c : cases) {
    // errno is cleared first, so a value left by an earlier row or by setup cannot pass as this
    // row's result.
    errno = 0;
    EXPECT_EQ(c.call(base_), -1) << c.name;
    EXPECT_EQ(errno, c.expected) << c.name;
  }
  // With true as its second argument, path_unlink of a missing file returns 0 instead of failing.
  EXPECT_EQ(fs().path_unlink((base_ + "/没有").c_str(), true), 0);
}

TEST_F(NativeFiles, TreeRemovalLeavesAJunctionTargetAlone) {
  std::string outside = root_ + "/外部";
  ASSERT_EQ(fs().mkdir(outside.c_str(), 0777), 0);
  write_text(outside + "/保留.txt", "keep");
  std::string tree = base_ + "/树";
  ASSERT_EQ(fs().makedirs((tree + "/子/孙").c_str(), 0777, false), 0);
  write_text(tree + "/子/孙/文件.txt", "x");
  // A failed link does not stop the test. linked only changes the failure message, and the kept
  // file must survive either way.
  bool linked = fs().symlink_at(outside.c_str(), (tree + "/链接").c_str(), true, guard::kNoDirFd) == 0;
  ASSERT_EQ(fs().rmtree(tree.c_str(), false, nullptr), 0);
  EXPECT_FALSE(present(tree));
  EXPECT_EQ(read_text(outside + "/保留.txt"), "keep") << (linked ? "through a link" : "no link");
}

TEST_F(NativeFiles, ShortPathNameNamesTheSameFile) {
  std::string target = base_ + "/一个很长的中文文件名称用于短路径.txt";
  write_text(target, "短");
  // The full path name is taken first, so the short form is requested for an absolute path.
  // Reading the file back through the short form shows both names reach the same file.
  std::u16string full = guard::platform().full_path_name(guard::utf8_to_utf16(target));
  std::u16string short_form = guard::_get_short_path(full);
  ASSERT_FALSE(short_form.empty());
  EXPECT_EQ(read_text(guard::utf16_to_utf8(short_form)), "短");
}

TEST_F(NativeFiles, RecycleBinTakesTheFileAway) {
  std::string target = base_ + "/回收.txt";
  write_text(target, "bin");
  // This goes through the real shell, and the test only checks that the file left its folder.
  guard::windows_trash(target);
  EXPECT_FALSE(present(target));
}

}  // namespace
