// The macOS and Windows trash back-ends, run over stand-ins of their system calls.
#include <cstring>

#include "guard/failure.hpp"
#include "guard/file_primitives.hpp"
#include "guard/platform.hpp"
#include "guard/trash_platform.hpp"
#include "support.hpp"

namespace {

using guard_test::exists;
using guard_test::read_file;
using guard_test::write_file;

class MacTrash : public guard_test::GuardTest {};

// The ref call fills 80 bytes with 0xAB, which is 171, and the move call reads bytes 0 and 79.
// "move 171 171 0" therefore shows the same ref reached the trash call intact. The test expects
// option 1 when making the ref and 0 for the move.
TEST_F(MacTrash, MakesARefWithoutFollowingTheLeafThenTrashesIt) {
  std::vector<std::string> calls;
  guard::platform().fs_path_make_ref_with_options = [&](const char* path, std::uint32_t options,
                                                        void* ref) {
    calls.push_back(std::string("ref ") + path + " " + std::to_string(options));
    std::memset(ref, 0xAB, 80);
    return std::int32_t{0};
  };
  guard::platform().fs_move_object_to_trash_sync = [&](const void* ref, std::uint32_t options) {
    const auto* bytes = static_cast<const unsigned char*>(ref);
    calls.push_back("move " + std::to_string(bytes[0]) + " " + std::to_string(bytes[79]) + " " +
                    std::to_string(options));
    return std::int32_t{0};
  };
  // Setting macOS makes the generic _platform_trash take the macOS branch.
  guard::platform().system = guard::System::macos;
  guard::_platform_trash("/Users/u/\xE6\xA1\x88.txt");
  EXPECT_EQ(calls, (std::vector<std::string>{"ref /Users/u/\xE6\xA1\x88.txt 1", "move 171 171 0"}));
}

// A status of -43 from the ref call becomes a Failure carrying the status comment. That comment
// ends in the invalid byte \xFF, which shows up in the message as the replacement sequence EF BF
// BD.
TEST_F(MacTrash, StatusBecomesASystemErrorWithTheStatusComment) {
  guard::platform().mac_status_comment = [](std::int32_t status) {
    return status == -43 ? std::string("File not found \xFF") : std::string("?");
  };
  guard::platform().fs_path_make_ref_with_options = [](const char*, std::uint32_t, void*) {
    return std::int32_t{-43};
  };
  try {
    guard::macos_trash("/Users/u/x");
    FAIL() << "no failure";
  } catch (const guard::Failure& failure) {
    EXPECT_EQ(failure.message(), "File not found \xEF\xBF\xBD");
  }
  // The second half lets the ref succeed and fails the move, showing that the move's status is
  // checked as well.
  bool moved = false;
  guard::platform().fs_path_make_ref_with_options = [](const char*, std::uint32_t, void*) {
    return std::int32_t{0};
  };
  guard::platform().fs_move_object_to_trash_sync = [&](const void*, std::uint32_t) {
    moved = true;
    return std::int32_t{-43};
  };
  EXPECT_THROW(guard::macos_trash("/Users/u/x"), guard::Failure);
  EXPECT_TRUE(moved);
}

class WindowsTrash : public guard_test::GuardTest {
 protected:
  // Switches to Windows and replaces the short-name, last-error, message and shell calls with
  // lambdas that record each call into the members below.
  void SetUp() override {
    GuardTest::SetUp();
    guard::platform().system = guard::System::windows;
    // Stands in for the file system: long extended path -> short extended path.
    guard::platform().get_short_path_name_w = [this](const char16_t* path, char16_t* buffer,
                                                     std::uint32_t length) -> std::uint32_t {
      // Each call is logged as path|length|buffer-or-null. A path missing from short_forms_
      // returns 0, which counts as failure.
      std::string asked = guard::utf16_to_utf8(path);
      short_calls_.push_back(asked + "|" + std::to_string(length) + "|" +
                             (buffer == nullptr ? "null" : "buffer"));
      auto found = short_forms_.find(asked);
      if (found == short_forms_.end()) return 0;
      std::u16string result = guard::utf8_to_utf16(found->second);
      // A null or too-small buffer gets back the size needed, terminator included. A successful
      // fill returns the length without the terminator.
      if (buffer == nullptr || length < result.size() + 1) return result.size() + 1;
      std::copy(result.begin(), result.end(), buffer);
      buffer[result.size()] = u'\0';
      return result.size();
    };
    // Every failure reports error 2, and the message lambda gives the not-found text for exactly
    // that code.
    guard::platform().get_last_error = [] { return std::uint32_t{2}; };
    guard::platform().system_message = [](std::uint32_t code) {
      return code == 2 ? std::string("The system cannot find the file specified.")
                       : std::string("?");
    };
    guard::platform().sh_file_operation_w = [this](guard::ShFileOperation& op) {
      std::u16string from;
      // Copies the from buffer up to the first pair of NULs, then logs it with func, flags, and
      // whether to and hwnd were set.
      const char16_t* p = op.from;
      while (p[0] != u'\0' || p[1] != u'\0') from += *p++;
      // The buffer holds one path and then ends with two NULs.
      operations_.push_back(guard::utf16_to_utf8(from) + "|func=" + std::to_string(op.func) +
                            "|flags=" + std::to_string(op.flags) +
                            "|to=" + (op.to == nullptr ? "null" : "set") +
                            "|hwnd=" + (op.hwnd == nullptr ? "null" : "set"));
      // sh_result_ lets a test make the shell call fail with a chosen code.
      return sh_result_;
    };
  }

  // Keys are extended-length long paths, and values are the short forms the lambda returns for
  // them.
  std::map<std::string, std::string> short_forms_;
  std::vector<std::string> short_calls_;
  std::vector<std::string> operations_;
  int sh_result_ = 0;
};

TEST_F(WindowsTrash, ShortFormIsHandedToTheShell) {
  short_forms_["\\\\?\\C:\\Users\\u\\A very long name.txt"] = "\\\\?\\C:\\Users\\u\\AVERYL~1.TXT";
  guard::_platform_trash("C:\\Users\\u\\A very long name.txt");
  EXPECT_EQ(short_calls_,
            (std::vector<std::string>{"\\\\?\\C:\\Users\\u\\A very long name.txt|0|null",
                                      "\\\\?\\C:\\Users\\u\\A very long name.txt|28|buffer"}));
  EXPECT_EQ(
      operations_,
      (std::vector<std::string>{"C:\\Users\\u\\AVERYL~1.TXT|func=3|flags=1108|to=null|hwnd=null"}));
}

TEST_F(WindowsTrash, UncPathsKeepTheirTwoLeadingBackslashes) {
  short_forms_["\\\\?\\UNC\\server\\share\\Long folder\\f.txt"] =
      "\\\\?\\UNC\\server\\share\\LONGFO~1\\f.txt";
  EXPECT_EQ(guard::utf16_to_utf8(guard::_get_short_path(
                guard::utf8_to_utf16("\\\\server\\share\\Long folder\\f.txt"))),
            "\\\\server\\share\\LONGFO~1\\f.txt");
}

TEST_F(WindowsTrash, ShortPathFailureStopsBeforeTheShell) {
  try {
    // No short form is registered, so the short-name call returns 0. The Failure carries error 2
    // mapped to ENOENT, a message of the form "[WinError code] text: path", and the original
    // filename.
    guard::windows_trash("C:\\gone.txt");
    FAIL() << "no failure";
  } catch (const guard::Failure& failure) {
    EXPECT_EQ(failure.code(), ENOENT);
    EXPECT_EQ(failure.message(),
              "[WinError 2] The system cannot find the file specified.: C:\\gone.txt");
    EXPECT_EQ(failure.filename(), "C:\\gone.txt");
  }
  EXPECT_TRUE(operations_.empty());
}

TEST_F(WindowsTrash, ShellFailureNamesTheCodeInHex) {
  // Here the short form equals the extended path. The shell result 124 appears in hex as 0x7c.
  short_forms_["\\\\?\\C:\\x"] = "\\\\?\\C:\\x";
  sh_result_ = 124;
  try {
    guard::windows_trash("C:\\x");
    FAIL() << "no failure";
  } catch (const guard::Failure& failure) {
    EXPECT_EQ(failure.message(), "SHFileOperationW 失败: 0x7c");
  }
}

TEST(WideText, Utf16RoundTripWithSurrogates) {
  // The text ends in a four-byte UTF-8 sequence, which needs a surrogate pair in UTF-16. The round
  // trip must give back the same bytes.
  std::string text = "C:\\\xE6\xA1\x88\xF0\x9F\x98\x80";
  std::u16string wide = guard::utf8_to_utf16(text);
  EXPECT_EQ(wide, u"C:\\\u6848\U0001F600");
  EXPECT_EQ(guard::utf16_to_utf8(wide), text);
}

#ifndef _WIN32  // on Windows the guard's start puts the real shell calls over the stand-ins
// Inside the Windows sandbox with file backups the tool keeps a copy of regular files, so
// those are deleted outright; directories still go to the Recycle Bin.
TEST_F(WindowsTrash, SandboxWithFileBackupsDeletesRegularFilesOutright) {
  std::string report = base_ + "/report.jsonl";
  std::string file = work_ + "/f.txt";
  std::string dir = work_ + "/d";
  write_file(file, "x");
  guard_test::make_dir(dir);
  // Only dir gets a short form, so a Recycle Bin attempt on file would fail. Removing file can
  // succeed only by deleting it directly.
  short_forms_["\\\\?\\" + dir] = "\\\\?\\" + dir;
  start_guard({{"KORVANTIS_SAFE_DELETE_SANDBOX", "1"},
               {"KORVANTIS_FILE_BACKUP_ENABLED", "1"},
               {"KORVANTIS_SAFE_DELETE_REPORT_PATH", report}});
  ASSERT_EQ(guard::primitives().remove(file.c_str()), 0);
  EXPECT_FALSE(exists(file));
  EXPECT_TRUE(operations_.empty());
  ASSERT_EQ(guard::primitives().rmdir(dir.c_str()), 0);
  // The folder goes to the Recycle Bin as the single shell operation.
  ASSERT_EQ(operations_.size(), 1u);
  // The report holds one JSON line per operation: native-delete for the file and trash for the
  // folder.
  std::string lines = read_file(report);
  EXPECT_NE(lines.find("{\"operation\":\"native-delete\",\"runtime\":\"python\",\"path\":\"" +
                       file + "\""),
            std::string::npos);
  EXPECT_NE(lines.find("{\"operation\":\"trash\",\"runtime\":\"python\",\"path\":\"" + dir + "\""),
            std::string::npos);
  // Without the backup flag a file goes to the Recycle Bin like anything else.
  unset_env("KORVANTIS_FILE_BACKUP_ENABLED");
  write_file(file, "x");
  // file now needs a short form because it goes to the Recycle Bin, which the second shell
  // operation confirms.
  short_forms_["\\\\?\\" + file] = "\\\\?\\" + file;
  ASSERT_EQ(guard::primitives().remove(file.c_str()), 0);
  EXPECT_EQ(operations_.size(), 2u);
}
#endif  // _WIN32

}  // namespace
