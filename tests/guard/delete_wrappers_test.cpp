// The deletion wrappers' decision sequence, tree-removal errors and what they report.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "guard/failure.hpp"
#include "guard/file_primitives.hpp"
#include "guard/reports.hpp"
#include "guard/startup.hpp"
#include "guard/trash_program.hpp"
#include "support.hpp"

namespace {

using guard_test::exists;
using guard_test::list_dir;
using guard_test::make_dir;
using guard_test::read_file;
using guard_test::write_file;

#ifndef _WIN32  // the freedesktop trash under the test home
using guard_test::write_script;

// Gives tests a trash lookup and a way to make the trash program fail.
class DeleteWrappers : public guard_test::GuardTest {
 protected:
  bool in_trash(const std::string& name) { return exists(home_trash_ + "/files/" + name); }
  void make_trash_program_fail() {
    // Puts a script under the trash program's name in the test's trash bin directory that prints
    // nope and exits 1; the failure messages below carry that text.
    write_script(trash_bin_dir_ + "/" + guard::trash_program_file_name(), "echo nope >&2; exit 1");
  }
};

TEST_F(DeleteWrappers, NoSessionMeansNoChangeAndRealDeletion) {
  // With no session variable set, start leaves the guard inactive and the live table equal to the
  // native one, entry by entry.
  guard::start();
  EXPECT_FALSE(guard::active());
  EXPECT_EQ(guard::primitives().remove, guard::native_primitives().remove);
  EXPECT_EQ(guard::primitives().rmtree, guard::native_primitives().rmtree);
  EXPECT_EQ(guard::primitives().fopen, guard::native_primitives().fopen);
  std::string item = work_ + "/a.txt";
  write_file(item, "x");
  ASSERT_EQ(guard::primitives().remove(item.c_str()), 0);
  EXPECT_FALSE(exists(item));
  // This was real deletion: the home trash was never created.
  EXPECT_FALSE(exists(home_trash_));
}

TEST_F(DeleteWrappers, EachPrimitiveTrashesWhatItCanDelete) {
  // The second session variable alone activates the guard too.
  set_env("MORDALE_SESSION_ID", "other-tool");
  guard::start();
  ASSERT_TRUE(guard::active());
  make_dir(work_ + "/tree/sub");
  write_file(work_ + "/tree/sub/f", "x");
  for (const char* name : {"empty1", "empty2", "empty3"}) make_dir(work_ + "/" + name);
  for (const char* name : {"f1", "f2", "f3", "f4", "rel"}) write_file(work_ + "/" + name, "x");
  // dirlink points at a directory; remove trashes the link itself, as the lstat below checks.
  ASSERT_EQ(::symlink((work_ + "/tree").c_str(), (work_ + "/dirlink").c_str()), 0);
  auto& live = guard::primitives();
  auto at = [&](const char* name) { return work_ + "/" + name; };

  const std::pair<const char*, std::function<int()>> calls[] = {
      {"f1", [&] { return live.remove(at("f1").c_str()); }},
      {"f2", [&] { return live.unlink(at("f2").c_str()); }},
      {"f3", [&] { return live.unlink_at(guard::kNoDirFd, at("f3").c_str()); }},
      {"f4", [&] { return live.path_unlink(at("f4").c_str(), false); }},
      {"dirlink", [&] { return live.remove(at("dirlink").c_str()); }},
      {"empty1", [&] { return live.rmdir(at("empty1").c_str()); }},
      {"empty2", [&] { return live.rmdir_at(guard::kNoDirFd, at("empty2").c_str()); }},
      {"empty3", [&] { return live.path_rmdir(at("empty3").c_str()); }},
      {"tree", [&] { return live.rmtree_at(at("tree").c_str(), false, nullptr, guard::kNoDirFd); }},
      {"rel", [&] { return live.remove("../work/./rel"); }},
  };
  ASSERT_EQ(::chdir(work_.c_str()), 0);
  for (const auto& [name, call] : calls) {
    EXPECT_EQ(call(), 0) << name;
    EXPECT_FALSE(exists(at(name))) << name;
    EXPECT_TRUE(in_trash(name)) << name;
  }
  ASSERT_EQ(::chdir("/"), 0);
  EXPECT_EQ(read_file(home_trash_ + "/files/tree/sub/f"), "x");
  struct stat st {};
  ASSERT_EQ(::lstat((home_trash_ + "/files/dirlink").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // The trash info records the normalized absolute path, not the relative text that was passed.
  EXPECT_NE(read_file(home_trash_ + "/info/rel.trashinfo").find("Path=" + at("rel") + "\n"),
            std::string::npos);
}

TEST_F(DeleteWrappers, WhatAPrimitiveCannotTrashGoesNative) {
  start_guard();
  make_dir(work_ + "/dir");
  make_dir(work_ + "/full/sub");
  write_file(work_ + "/file", "x");
  ASSERT_EQ(::symlink((work_ + "/full").c_str(), (work_ + "/dirlink").c_str()), 0);
  auto& live = guard::primitives();
  auto at = [&](const char* name) { return work_ + "/" + name; };

  struct Case {
    const char* what;
    std::function<int()> call;
    int expected_errno;
  };
  // Calls that would fail natively are not trashed: each goes native, returns -1 with the errno
  // the native call gives, and changes nothing.
  const Case cases[] = {
      {"remove on a directory", [&] { return live.remove(at("dir").c_str()); }, EISDIR},
      {"unlink on a directory", [&] { return live.unlink(at("dir").c_str()); }, EISDIR},
      {"path unlink on a directory", [&] { return live.path_unlink(at("dir").c_str(), true); },
       EISDIR},
      {"rmdir on a file", [&] { return live.rmdir(at("file").c_str()); }, ENOTDIR},
      {"rmdir on a link to a directory", [&] { return live.rmdir(at("dirlink").c_str()); },
       ENOTDIR},
      {"rmdir on a full directory", [&] { return live.rmdir(at("full").c_str()); }, ENOTEMPTY},
      {"path rmdir on a full directory", [&] { return live.path_rmdir(at("full").c_str()); },
       ENOTEMPTY},
      {"tree removal of a link", [&] { return live.rmtree(at("dirlink").c_str(), false, nullptr); },
       ENOTDIR},
      {"tree removal of a file", [&] { return live.rmtree(at("file").c_str(), false, nullptr); },
       ENOTDIR},
      {"remove of a missing item", [&] { return live.remove(at("missing").c_str()); }, ENOENT},
      {"remove below a file", [&] { return live.remove(at("file/x").c_str()); }, ENOTDIR},
      {"remove of an empty path", [&] { return live.remove(""); }, ENOENT},
  };
  for (const Case& c : cases) {
    errno = 0;
    EXPECT_EQ(c.call(), -1) << c.what;
    EXPECT_EQ(errno, c.expected_errno) << c.what;
  }
  EXPECT_TRUE(guard_test::is_directory(work_ + "/dir"));
  EXPECT_TRUE(guard_test::is_directory(work_ + "/full/sub"));
  EXPECT_TRUE(exists(work_ + "/file"));
  // Nothing reached the trash in any of these cases.
  EXPECT_TRUE(list_dir(home_trash_ + "/files").empty());
}

// A real directory handle means native deletion for unlink, rmdir and tree removal alike, even
// when the name given with it is absolute.
TEST_F(DeleteWrappers, DirectoryHandleMeansNativeDeletion) {
  start_guard();
  write_file(work_ + "/f", "x");
  make_dir(work_ + "/d");
  make_dir(work_ + "/t/sub");
  write_file(work_ + "/abs", "x");
  int dir = ::open(work_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  auto& live = guard::primitives();
  EXPECT_EQ(live.unlink_at(dir, "f"), 0);
  EXPECT_EQ(live.rmdir_at(dir, "d"), 0);
  EXPECT_EQ(live.rmtree_at("t", false, nullptr, dir), 0);
  EXPECT_EQ(live.unlink_at(dir, (work_ + "/abs").c_str()), 0);
  ::close(dir);
  EXPECT_TRUE(list_dir(work_).empty());
  // No trash was created, so all four went native.
  EXPECT_FALSE(exists(home_trash_));
}

TEST_F(DeleteWrappers, TreeRemovalFailureHonoursIgnoreErrorsAndTheCallback) {
  // The trash program fails, so every guarded tree removal below fails closed.
  make_trash_program_fail();
  start_guard();
  make_dir(work_ + "/tree/sub");
  auto& live = guard::primitives();
  // The failure message ends with the trash program's stderr text.
  const std::string message = "[safe-delete] 操作失败: nope";

  ::testing::internal::CaptureStderr();
  // ignore_errors swallows the failure and returns 0.
  EXPECT_EQ(live.rmtree((work_ + "/tree").c_str(), true, nullptr), 0);

  std::vector<std::string> seen;
  std::string failure_text;
  guard::RmtreeOnError onerror = [&](const char* op, const char* path, int err) {
    seen.push_back(std::string(op) + "|" + path + "|" + std::to_string(err));
    // last_failure is already set when the callback runs, so the callback can read the message.
    if (guard::last_failure() != nullptr) failure_text = guard::last_failure()->message();
  };
  // Double and trailing slashes show that the callback receives the path exactly as given, not
  // normalized.
  std::string as_given = work_ + "//tree/";
  // With a callback the call hands it op, path and EIO once, then returns 0.
  EXPECT_EQ(live.rmtree(as_given.c_str(), false, &onerror), 0);

  errno = 0;
  // With neither ignore_errors nor a callback the call fails with -1 and errno EIO.
  EXPECT_EQ(live.rmtree((work_ + "/tree").c_str(), false, nullptr), -1);
  int err = errno;
  std::string stderr_text = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(seen, (std::vector<std::string>{"rmtree|" + as_given + "|" + std::to_string(EIO)}));
  EXPECT_EQ(failure_text, message);
  EXPECT_EQ(err, EIO);
  ASSERT_NE(guard::last_failure(), nullptr);
  EXPECT_EQ(guard::last_failure()->message(), message);
  // The tree survives every attempt because the guard failed closed instead of deleting.
  EXPECT_TRUE(guard_test::is_directory(work_ + "/tree/sub"));
  // One fail-closed line per failed attempt.
  EXPECT_EQ(std::count(stderr_text.begin(), stderr_text.end(), '\n'), 3) << stderr_text;
}
#endif  // _WIN32

TEST(GuardReports, ReportLineBytes) {
  // Compact JSON with a fixed key order and runtime python; the timestamp is written as the
  // integer given.
  EXPECT_EQ(guard::report_line("trash", "/home/u/a.txt", 1700000000123),
            "{\"operation\":\"trash\",\"runtime\":\"python\",\"path\":\"/home/u/a.txt\","
            "\"timestamp\":1700000000123}\n");
  // Bytes above ASCII are copied through unescaped.
  EXPECT_EQ(guard::report_line("native-delete", "/w/\xE6\xA1\x88.txt", 5),
            "{\"operation\":\"native-delete\",\"runtime\":\"python\",\"path\":\"/w/\xE6\xA1\x88"
            ".txt\",\"timestamp\":5}\n");
}

TEST(GuardReports, FailClosedLineBytes) {
  // The fail-closed line puts spaces after colons and commas and escapes quotes; an empty detail
  // is left out.
  EXPECT_EQ(guard::fail_closed_line("/w/\xC3\xA9 \"q\"", "trash-failed", ""),
            "[safe-delete][SAFE_DELETE_FAIL_CLOSED] {\"target\": \"/w/\xC3\xA9 \\\"q\\\"\", "
            "\"reason\": \"trash-failed\"}\n");
  // A non-empty detail becomes a third key, with its newline written as \n.
  EXPECT_EQ(guard::fail_closed_line("/a", "trash-failed", "x\ny"),
            "[safe-delete][SAFE_DELETE_FAIL_CLOSED] {\"target\": \"/a\", \"reason\": "
            "\"trash-failed\", \"detail\": \"x\\ny\"}\n");
}

#ifndef _WIN32  // the freedesktop trash under the test home
TEST_F(DeleteWrappers, EachTrashedItemAppendsOneReportLine) {
  // The report already holds a line; trashed items are appended after it rather than replacing it.
  std::string report = base_ + "/reports/report.jsonl";
  make_dir(base_ + "/reports");
  write_file(report, "earlier\n");
  start_guard({{"KORVANTIS_SAFE_DELETE_REPORT_PATH", report}});
  write_file(work_ + "/a.txt", "x");
  make_dir(work_ + "/d");
  ASSERT_EQ(guard::primitives().remove((work_ + "/a.txt").c_str()), 0);
  // A tree removal is one record for the directory, not one per entry.
  ASSERT_EQ(guard::primitives().rmtree((work_ + "/d").c_str(), false, nullptr), 0);
  // A deletion that goes native is not reported.
  write_file(work_ + "/n", "x");
  int dir = ::open(work_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Native through a directory handle, and so not reported.
  ASSERT_EQ(guard::primitives().unlink_at(dir, "n"), 0);
  ::close(dir);

  auto record = [&](const std::string& name) {
    // has_shape checks the layout only, so the nines mark where the varying timestamp digits sit.
    return "{\"operation\":\"trash\",\"runtime\":\"python\",\"path\":\"" + work_ + "/" + name +
           "\",\"timestamp\":9999999999999}";
  };
  std::string expected = "earlier\n" + record("a.txt") + "\n" + record("d") + "\n";
  EXPECT_TRUE(guard_test::has_shape(read_file(report), expected)) << read_file(report);
}

TEST_F(DeleteWrappers, UnwritableReportDoesNotChangeTheOutcome) {
  // The report's directory does not exist, so the record cannot be written; the deletion still
  // returns 0 and trashes.
  start_guard({{"KORVANTIS_SAFE_DELETE_REPORT_PATH", base_ + "/no-such-dir/report.jsonl"}});
  write_file(work_ + "/a.txt", "x");
  EXPECT_EQ(guard::primitives().remove((work_ + "/a.txt").c_str()), 0);
  EXPECT_TRUE(in_trash("a.txt"));
}
#endif  // _WIN32

}  // namespace
