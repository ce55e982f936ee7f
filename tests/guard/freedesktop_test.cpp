// The freedesktop trash: home trash, trash names, trash-info files and volume trashes.
//
// POSIX only: the freedesktop trash is the Linux back-end; Windows has the Recycle Bin
// (native_files_test_win.cpp).
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "guard/failure.hpp"
#include "guard/file_primitives.hpp"
#include "guard/state.hpp"
#include "guard/trash_freedesktop.hpp"
#include "support.hpp"

namespace {

using guard_test::exists;
using guard_test::list_dir;
using guard_test::read_file;
using guard_test::write_file;

// Reads trash-info files from the home trash and picks out their Path value.
class FreedesktopTrash : public guard_test::GuardTest {
 protected:
  std::string info_of(const std::string& trash_name) {
    return read_file(home_trash_ + "/info/" + trash_name + ".trashinfo");
  }
  std::string path_value(const std::string& info) {
    size_t start = info.find("\nPath=");
    if (start == std::string::npos) return "<none>";
    start += 6;
    return info.substr(start, info.find('\n', start) - start);
  }
};

TEST_F(FreedesktopTrash, TrashingTwiceKeepsBothWithTheirInfoFiles) {
  start_guard();
  std::string item = work_ + "/a.txt";
  write_file(item, "first");
  ASSERT_EQ(guard::primitives().remove(item.c_str()), 0);
  write_file(item, "second");
  // The second trashing goes through unlink rather than remove; both reach the same trash.
  ASSERT_EQ(guard::primitives().unlink(item.c_str()), 0);

  EXPECT_FALSE(exists(item));
  // The second copy takes the name a.1.txt, and its info file follows that name.
  EXPECT_EQ(list_dir(home_trash_ + "/files"), (std::vector<std::string>{"a.1.txt", "a.txt"}));
  EXPECT_EQ(list_dir(home_trash_ + "/info"),
            (std::vector<std::string>{"a.1.txt.trashinfo", "a.txt.trashinfo"}));
  EXPECT_EQ(read_file(home_trash_ + "/files/a.txt"), "first");
  EXPECT_EQ(read_file(home_trash_ + "/files/a.1.txt"), "second");

  std::string info = info_of("a.1.txt");
  std::string head = "[Trash Info]\nPath=" + item + "\nDeletionDate=";
  EXPECT_EQ(info.substr(0, head.size()), head);
  // The deletion date runs to the second with no zone suffix; has_shape checks only its layout.
  EXPECT_TRUE(guard_test::has_shape(info.substr(head.size()), "9999-99-99T99:99:99\n")) << info;

  struct stat st {};
  ASSERT_EQ(::stat((home_trash_ + "/info/a.txt.trashinfo").c_str(), &st), 0);
  // Info files are private to the user (0600), and so is the files directory (0700).
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((home_trash_ + "/files").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(FreedesktopTrash, PathIsRelativeOnlyInsideTheDataHome) {
  start_guard();
  std::string inside = data_home_ + "/notes/inside.txt";
  std::string outside = work_ + "/outside.txt";
  // A sibling whose name merely extends the data home's text lies outside it.
  std::string sibling = data_home_ + "-extra/sibling.txt";
  for (const std::string& path : {inside, outside, sibling}) {
    guard_test::make_dir(path.substr(0, path.rfind('/')));
    write_file(path, "x");
    ASSERT_EQ(guard::primitives().remove(path.c_str()), 0) << path;
  }
  // Inside the data home the Path is relative to it; outside, including the sibling whose name
  // only extends the data home's text, it stays absolute.
  EXPECT_EQ(path_value(info_of("inside.txt")), "notes/inside.txt");
  EXPECT_EQ(path_value(info_of("outside.txt")), outside);
  EXPECT_EQ(path_value(info_of("sibling.txt")), sibling);
}

TEST_F(FreedesktopTrash, XdgDataHomeChoosesTheHomeTrash) {
  std::string custom = base_ + "/data";
  // XDG_DATA_HOME moves the home trash to Trash below it; the default one is not created.
  start_guard({{"XDG_DATA_HOME", custom}});
  std::string item = work_ + "/x.txt";
  write_file(item, "x");
  ASSERT_EQ(guard::primitives().remove(item.c_str()), 0);
  EXPECT_TRUE(exists(custom + "/Trash/files/x.txt"));
  EXPECT_TRUE(exists(custom + "/Trash/info/x.txt.trashinfo"));
  EXPECT_FALSE(exists(home_trash_));
}

TEST(TrashInfoEncoding, PrintableAsciiStandsForItself) {
  // Tab, the bytes of multibyte characters and other non-printable bytes become %XX with
  // upper-case hex, while space, tilde and slash stay; tab (0x09), for example, gives %09.
  EXPECT_EQ(guard::_trashinfo_encode("/w/a b\tc\xC3\xA9~.txt"), "/w/a b%09c%C3%A9~.txt");
  // The percent sign is encoded too, so the value always decodes to the original name.
  EXPECT_EQ(guard::_trashinfo_encode("/w/100%.txt"), "/w/100%25.txt");
  // The backslash is encoded as well.
  EXPECT_EQ(guard::_trashinfo_encode("/w/a\\b.txt"), "/w/a%5Cb.txt");
  // A leading space stays, and the value need not start with a slash.
  EXPECT_EQ(guard::_trashinfo_encode(" lead/ in"), "%20lead/ in") << "relative value on a volume";
  // DEL, 0x01 and the newline are all encoded.
  EXPECT_EQ(guard::_trashinfo_encode(std::string("/\x7F\x01\n", 4)), "/%7F%01%0A");
}

TEST_F(FreedesktopTrash, EncodedPathReachesTheInfoFile) {
  start_guard();
  std::string item = work_ + "/a b\tc\xC3\xA9.txt";
  write_file(item, "x");
  ASSERT_EQ(guard::primitives().remove(item.c_str()), 0);
  // The trash name keeps the raw bytes; only the Path value is encoded.
  EXPECT_EQ(path_value(info_of("a b\tc\xC3\xA9.txt")), work_ + "/a b%09c%C3%A9.txt");
}

TEST_F(FreedesktopTrash, CollisionNamesKeepTheExtension) {
  std::string trash = base_ + "/trash";
  // On a name clash the counter goes before the last extension, so archive.tar.gz becomes
  // archive.tar.1.gz; a name with no dot, or whose only dot leads it, gets .1 appended.
  const std::pair<const char*, const char*> cases[] = {
      {"report.pdf", "report.1.pdf"},
      {"archive.tar.gz", "archive.tar.1.gz"},
      {"Makefile", "Makefile.1"},
      {".bashrc", ".bashrc.1"},
  };
  for (const auto& [name, second] : cases) {
    for (int round = 0; round < 2; ++round) {
      std::string item = work_ + "/" + name;
      write_file(item, std::to_string(round));
      // The third argument is the directory Path values are made relative to, as the work/link
      // value in TrashedLinkKeepsItsOwnPath shows.
      guard::_trash_move(item, trash, base_);
    }
    // The second round, written with 1, holds the collision name.
    EXPECT_EQ(read_file(trash + "/files/" + second), "1") << name;
    EXPECT_TRUE(exists(trash + "/info/" + second + ".trashinfo")) << name;
  }
  // A leftover info file alone also takes its name.
  write_file(trash + "/info/lone.txt.trashinfo", "");
  write_file(work_ + "/lone.txt", "x");
  // The info directory is checked as well as files, so the new item skips to lone.1.txt.
  guard::_trash_move(work_ + "/lone.txt", trash, base_);
  EXPECT_TRUE(exists(trash + "/files/lone.1.txt"));
}

TEST_F(FreedesktopTrash, TrashedLinkKeepsItsOwnPath) {
  std::string trash = base_ + "/trash";
  guard_test::make_dir(work_ + "/target");
  std::string link = work_ + "/link";
  ASSERT_EQ(::symlink((work_ + "/target").c_str(), link.c_str()), 0);
  // A link is moved as the link: Path names the link relative to base_, not its target, and the
  // target stays.
  guard::_trash_move(link, trash, base_);
  EXPECT_NE(read_file(trash + "/info/link.trashinfo").find("\nPath=work/link\n"),
            std::string::npos);
  struct stat st {};
  ASSERT_EQ(::lstat((trash + "/files/link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_TRUE(guard_test::is_directory(work_ + "/target"));
}

TEST_F(FreedesktopTrash, FailedMoveRemovesTheInfoFile) {
  std::string trash = base_ + "/trash";
  try {
    // A missing item throws Failure carrying ENOENT.
    guard::_trash_move(work_ + "/missing.txt", trash, base_);
    FAIL() << "moving a missing item succeeded";
  } catch (const guard::Failure& failure) {
    EXPECT_EQ(failure.code(), ENOENT);
  }
  // No info file is left behind for the failed move.
  EXPECT_TRUE(list_dir(trash + "/info").empty());
}

TEST_F(FreedesktopTrash, UnusableInfoDirectoryFailsAndKeepsTheItem) {
  std::string trash = base_ + "/trash";
  guard_test::make_dir(trash + "/files");
  // info is a link to a path that does not exist, so no info file can be written.
  ASSERT_EQ(::symlink("/nonexistent-dir/x", (trash + "/info").c_str()), 0);
  write_file(work_ + "/a.txt", "x");
  EXPECT_THROW(guard::_trash_move(work_ + "/a.txt", trash, base_), guard::Failure);
  // The failure comes before the move: the item stays and files stays empty.
  EXPECT_TRUE(exists(work_ + "/a.txt"));
  EXPECT_TRUE(list_dir(trash + "/files").empty());
}

class VolumeTrash : public guard_test::GuardTest {
 protected:
  // The real user id, which names the per-user volume trash directories.
  std::string uid() { return std::to_string(::getuid()); }
};

TEST_F(VolumeTrash, StickySharedTrashGetsAUserDirectory) {
  guard_test::make_dir(work_ + "/.Trash");
  // Mode 01777 is world-writable with the sticky bit, the form a shared .Trash needs to be used.
  ASSERT_EQ(::chmod((work_ + "/.Trash").c_str(), 01777), 0);
  // The per-user directory inside it is created with mode 0700.
  EXPECT_EQ(guard::_find_ext_volume_trash(work_), work_ + "/.Trash/" + uid());
  struct stat st {};
  ASSERT_EQ(::stat((work_ + "/.Trash/" + uid()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(VolumeTrash, SharedTrashWithoutStickyBitOrAsLinkIsNotUsed) {
  guard_test::make_dir(work_ + "/plain/.Trash");
  ASSERT_EQ(::chmod((work_ + "/plain/.Trash").c_str(), 0777), 0);
  // Without the sticky bit the shared trash is passed over for .Trash-<uid> at the top.
  EXPECT_EQ(guard::_find_ext_volume_trash(work_ + "/plain"), work_ + "/plain/.Trash-" + uid());

  guard_test::make_dir(work_ + "/sticky");
  ASSERT_EQ(::chmod((work_ + "/sticky").c_str(), 01777), 0);
  guard_test::make_dir(work_ + "/linked");
  // A .Trash that is a link is passed over even when it points at a sticky directory, and
  // .Trash-<uid> is created instead.
  ASSERT_EQ(::symlink((work_ + "/sticky").c_str(), (work_ + "/linked/.Trash").c_str()), 0);
  EXPECT_EQ(guard::_find_ext_volume_trash(work_ + "/linked"), work_ + "/linked/.Trash-" + uid());
  EXPECT_TRUE(guard_test::is_directory(work_ + "/linked/.Trash-" + uid()));
}

// /dev/shm is a file system of its own on Linux: the device differs from the home's.
class CrossDevice : public guard_test::GuardTest {
 protected:
  void SetUp() override {
    GuardTest::SetUp();
    struct stat shm {
    }, home{};
    // Skips unless /dev/shm exists, lies on a different device from the home and is writable.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(home_.c_str(), &home) != 0 ||
        shm.st_dev == home.st_dev || ::access("/dev/shm", W_OK) != 0) {
      GTEST_SKIP() << "no writable file system apart from the home";
    }
    char pattern[] = "/dev/shm/qelvan-guard-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    other_ = pattern;
    // /dev/shm is the volume's top directory, so its trash sits right below it.
    volume_trash_ = "/dev/shm/.Trash-" + std::to_string(::getuid());
    // Remembered so TearDown removes the volume trash only if this test created it.
    volume_trash_existed_ = exists(volume_trash_);
  }
  // Cleanup uses the native table so the guard's wrappers cannot trash what the test leaves; each
  // trashed name is tried both as a tree and as a file, since either may apply.
  void TearDown() override {
    if (!other_.empty()) guard::native_primitives().rmtree(other_.c_str(), true, nullptr);
    for (const std::string& name : trashed_) {
      guard::native_primitives().rmtree((volume_trash_ + "/files/" + name).c_str(), true, nullptr);
      guard::native_primitives().unlink((volume_trash_ + "/files/" + name).c_str());
      guard::native_primitives().unlink((volume_trash_ + "/info/" + name + ".trashinfo").c_str());
    }
    // other_ is empty when SetUp skipped, and then nothing was made.
    if (!volume_trash_existed_ && !other_.empty())
      guard::native_primitives().rmtree(volume_trash_.c_str(), true, nullptr);
    GuardTest::TearDown();
  }
  std::string other_;
  std::string volume_trash_;
  bool volume_trash_existed_ = false;
  std::vector<std::string> trashed_;
};

TEST_F(CrossDevice, ItemOnAnotherVolumeGoesToThatVolumesTrash) {
  start_guard();
  // The temp directory's name as prefix keeps this item's name unique in the shared volume trash.
  std::string name = other_.substr(other_.rfind('/') + 1) + "-item.txt";
  std::string item = other_ + "/" + name;
  write_file(item, "v");
  trashed_.push_back(name);
  ASSERT_EQ(guard::primitives().remove(item.c_str()), 0);
  EXPECT_EQ(read_file(volume_trash_ + "/files/" + name), "v");
  // Inside the volume's top directory the Path is relative to it.
  std::string info = read_file(volume_trash_ + "/info/" + name + ".trashinfo");
  EXPECT_NE(
      info.find("\nPath=" + other_.substr(std::string("/dev/shm/").size()) + "/" + name + "\n"),
      std::string::npos)
      << info;
}

TEST_F(CrossDevice, MoveAcrossDevicesCopiesAndRemovesWithNativePrimitives) {
  std::string trash = base_ + "/trash";
  std::string tree = other_ + "/tree";
  guard_test::make_dir(tree + "/sub");
  write_file(tree + "/sub/f.txt", "data", 0640);
  ASSERT_EQ(::symlink("sub/f.txt", (tree + "/link").c_str()), 0);
  // A fixed modification time long past, so a copy that kept it differs from one stamped now.
  struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (tree + "/sub/f.txt").c_str(), old_times, 0), 0);
  std::string file = other_ + "/single.txt";
  write_file(file, "one", 0604);
  std::string link = other_ + "/dangling";
  ASSERT_EQ(::symlink("nowhere", link.c_str()), 0);

  // The guard's own wrappers must not be what removes the sources: they would report it.
  std::string report = base_ + "/report.jsonl";
  start_guard({{"KORVANTIS_SAFE_DELETE_REPORT_PATH", report}});
  // Each item is on another device than base_, so the move has to copy and then remove the source.
  for (const std::string& item : {tree, file, link}) guard::_trash_move(item, trash, base_);

  EXPECT_FALSE(exists(tree));
  EXPECT_FALSE(exists(file));
  EXPECT_FALSE(exists(link));
  EXPECT_EQ(read_file(trash + "/files/tree/sub/f.txt"), "data");
  struct stat st {};
  ASSERT_EQ(::stat((trash + "/files/tree/sub/f.txt").c_str(), &st), 0);
  // The mode and the modification time survive the copy.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
  ASSERT_EQ(::lstat((trash + "/files/tree/link").c_str(), &st), 0);
  // Links are copied as links, both the relative one and the dangling one.
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(::stat((trash + "/files/single.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0604u);
  ASSERT_EQ(::lstat((trash + "/files/dangling").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // No report was written, so the sources were removed with the native primitives, not the guarded
  // wrappers.
  EXPECT_FALSE(exists(report));
  // The explicit trash was used; the home trash never appeared.
  EXPECT_FALSE(exists(home_trash_));
}

}  // namespace

#endif  // _WIN32
