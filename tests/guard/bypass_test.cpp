// Deletions that stay native: temporary roots, installer backups, the managed environment's
// installer, and the replay of a bulk deletion.
#include "guard/bypass.hpp"

#include <unistd.h>

#include <algorithm>

#include "guard/file_primitives.hpp"
#include "guard/paths.hpp"
#include "guard/platform.hpp"
#include "guard/state.hpp"
#include "support.hpp"

namespace {

using guard_test::exists;
using guard_test::make_dir;
using guard_test::write_file;

// Adds trashed_by_remove, which tells trashing from native deletion for a single file.
class Bypass : public guard_test::GuardTest {
 protected:
  // Deletes through the live table and tells whether the item went to the trash (true) or
  // was destroyed natively (false).
  bool trashed_by_remove(const std::string& path) {
    write_file(path, "x");
    EXPECT_EQ(guard::primitives().remove(path.c_str()), 0) << path;
    EXPECT_FALSE(exists(path)) << path;
    // True only when the file's name turns up in the home trash; the name is everything after the
    // last slash, so base/tmp/scratch.txt looks for scratch.txt. A native deletion leaves no such
    // entry.
    return !guard_test::list_dir(home_trash_ + "/files").empty() &&
           exists(home_trash_ + "/files/" + path.substr(path.rfind('/') + 1));
  }
};

#ifndef _WIN32  // the freedesktop trash, POSIX links and folders
TEST_F(Bypass, TemporaryDirectoryContentsGoNativeButTheRootItselfIsTrashed) {
  std::string tmp = base_ + "/tmp";
  make_dir(tmp + "/inner");
  // TMPDIR makes tmp a temporary root for this guard session.
  start_guard({{"TMPDIR", tmp}});
  EXPECT_FALSE(trashed_by_remove(tmp + "/scratch.txt"));
  EXPECT_FALSE(trashed_by_remove(tmp + "/inner/deep.txt"));
  // The root itself does not lie inside a root, so its tree removal is trashed, taking inner along
  // with it.
  ASSERT_EQ(guard::primitives().rmtree(tmp.c_str(), false, nullptr), 0);
  EXPECT_TRUE(guard_test::is_directory(home_trash_ + "/files/tmp/inner"));
}

TEST_F(Bypass, SystemTemporaryDirectoryIsARoot) {
  // mkdtemp makes a unique directory under /tmp, which the guard treats as a temporary root
  // without any TMPDIR setting.
  char pattern[] = "/tmp/qelvan-guard-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  std::string dir = pattern;
  start_guard();
  EXPECT_FALSE(trashed_by_remove(dir + "/f.txt"));
  ASSERT_EQ(guard::primitives().rmdir(dir.c_str()), 0);
  EXPECT_FALSE(exists(dir));
  // Both deletions went native, so the home trash was never created.
  EXPECT_FALSE(exists(home_trash_));
}

TEST_F(Bypass, TemporaryRootsAreExistingDirectoriesWithoutRepeats) {
  // The platform hook replaces the standard temp directory; even when it reports /tmp, the list
  // holds /tmp once, compared in path_for_compare form.
  guard::platform().standard_temp_dir = [] { return std::string("/tmp"); };
  auto roots = guard::_build_os_tmp_dirs();
  EXPECT_EQ(std::count(roots.begin(), roots.end(), guard::path_for_compare("/tmp")), 1);
  // The file-system root reported as the temp directory is not taken as a root, which would
  // otherwise send every deletion native.
  guard::platform().standard_temp_dir = [] { return std::string("/"); };
  roots = guard::_build_os_tmp_dirs();
  EXPECT_EQ(std::count(roots.begin(), roots.end(), "/"), 0);
  // Every root kept names an existing directory.
  for (const auto& root : roots) EXPECT_TRUE(guard_test::is_directory(root)) << root;
}

TEST_F(Bypass, InstallerBackupDirectories) {
  // A path counts when the component just below site-packages or dist-packages starts with a tilde
  // or with accesstest_deleteme_; anything inside such a component counts too. A tilde deeper
  // down, the packages directory itself, or a tilde appended to its name does not.
  const std::pair<const char*, bool> cases[] = {
      {"/e/lib/python3.11/site-packages/~ip-1.0/x.py", true},
      {"/e/lib/python3.11/site-packages/~ip-1.0", true},
      {"/e/lib/python3/dist-packages/accesstest_deleteme_abc", true},
      {"/e/lib/python3.11/site-packages/pkg/~x", false},
      {"/e/lib/python3.11/site-packages/pkg", false},
      {"/e/lib/python3.11/site-packages", false},
      {"/e/site-packages~/x", false},
  };
  for (const auto& [path, expected] : cases)
    EXPECT_EQ(guard::_is_installer_backup_dir(path), expected) << path;

  start_guard();
  // The same rule under the real work directory: the contents and the then-empty directory both go
  // native.
  std::string backup = work_ + "/lib/python3.11/site-packages/~ackage";
  make_dir(backup);
  EXPECT_FALSE(trashed_by_remove(backup + "/mod.py"));
  ASSERT_EQ(guard::primitives().rmdir(backup.c_str()), 0);
  EXPECT_FALSE(exists(home_trash_));
}
#endif  // _WIN32

// Fakes a managed environment under the config directory: the platform hooks report its prefix and
// an entry program named pip in its bin directory, the inputs _is_managed_env_installer_path
// checks.
class ManagedEnvironment : public Bypass {
 protected:
  void SetUp() override {
    Bypass::SetUp();
    config_ = base_ + "/tool-config";
    env_ = config_ + "/binaries/python/envs/default";
    site_ = env_ + "/lib/python3.12/site-packages";
    make_dir(site_ + "/pkg");
    make_dir(env_ + "/bin");
    set_env("BRISKOLAN_CONFIG_DIR", config_);
    std::string env = env_;
    // The lambdas capture copies of the path, not the fixture.
    guard::platform().environment_prefix = [env] { return std::optional<std::string>(env); };
    guard::platform().entry_program = [env] {
      return std::optional<std::string>(env + "/bin/pip");
    };
  }
  std::string config_, env_, site_;
};

#ifndef _WIN32  // the freedesktop trash, POSIX links and folders
TEST_F(ManagedEnvironment, InstallerDeletesInsideItsSiteDirectoryNatively) {
  EXPECT_TRUE(guard::_is_managed_env_installer_path(site_ + "/pkg/mod.py"));
  EXPECT_TRUE(guard::_is_managed_env_installer_path(site_ + "/pkg"));
  // Only what lies below site-packages counts; the directory itself, the bin directory and
  // anything outside the environment do not.
  EXPECT_FALSE(guard::_is_managed_env_installer_path(site_));
  EXPECT_FALSE(guard::_is_managed_env_installer_path(env_ + "/bin/tool"));
  EXPECT_FALSE(guard::_is_managed_env_installer_path(work_ + "/x"));

  start_guard();
  EXPECT_FALSE(trashed_by_remove(site_ + "/pkg/mod.py"));
}

TEST_F(ManagedEnvironment, EveryConditionIsNeeded) {
  std::string item = site_ + "/pkg/mod.py";
  std::string env = env_;
  // Conditions are broken one at a time: an entry program other than pip, none at all, and a
  // prefix that is not the environment's each end the bypass; restoring both makes it hold again.
  guard::platform().entry_program = [env] {
    return std::optional<std::string>(env + "/bin/python");
  };
  EXPECT_FALSE(guard::_is_managed_env_installer_path(item));
  guard::platform().entry_program = [] { return std::optional<std::string>(); };
  EXPECT_FALSE(guard::_is_managed_env_installer_path(item));
  guard::platform().entry_program = [env] { return std::optional<std::string>(env + "/bin/pip"); };
  guard::platform().environment_prefix = [] { return std::optional<std::string>("/usr"); };
  EXPECT_FALSE(guard::_is_managed_env_installer_path(item));
  guard::platform().environment_prefix = [env] { return std::optional<std::string>(env); };
  EXPECT_TRUE(guard::_is_managed_env_installer_path(item));
  // Read at every test: the variable's removal ends the bypass at once.
  unset_env("BRISKOLAN_CONFIG_DIR");
  EXPECT_FALSE(guard::_is_managed_env_installer_path(item));
}
#endif  // _WIN32

TEST(ManagedEnvironmentForms, WindowsAndPosixSiteDirectories) {
  using V = std::vector<std::string>;
  // The bool selects the Windows layout, where lib/site-packages is followed directly by an item;
  // the POSIX layout needs lib, a version component such as python3.12 (py3 is refused), then
  // site-packages or dist-packages, then an item.
  EXPECT_TRUE(guard::inside_managed_site_dir(V{"lib", "site-packages", "pkg"}, true));
  EXPECT_FALSE(guard::inside_managed_site_dir(V{"lib", "site-packages"}, true));
  EXPECT_TRUE(guard::inside_managed_site_dir(V{"lib", "python3.12", "dist-packages", "p"}, false));
  EXPECT_FALSE(guard::inside_managed_site_dir(V{"lib", "python3.12", "site-packages"}, false));
  EXPECT_FALSE(guard::inside_managed_site_dir(V{"lib", "py3", "site-packages", "p"}, false));
  EXPECT_FALSE(guard::inside_managed_site_dir(V{"lib", "site-packages", "pkg"}, false));

  // In the Windows form an entry program without .exe still matches the installer path given with
  // it; in the POSIX form the two must be equal, so pip.exe does not match pip.
  EXPECT_TRUE(
      guard::entry_program_is_installer("c:\\e\\scripts\\pip", "c:\\e\\scripts\\pip.exe", true));
  EXPECT_TRUE(guard::entry_program_is_installer("c:\\e\\scripts\\pip.exe",
                                                "c:\\e\\scripts\\pip.exe", true));
  EXPECT_FALSE(guard::entry_program_is_installer("/e/bin/pip.exe", "/e/bin/pip", false));
  EXPECT_TRUE(guard::entry_program_is_installer("/e/bin/pip", "/e/bin/pip", false));
}

#ifndef _WIN32  // the freedesktop trash, POSIX links and folders
// The replay file lists items a replayed bulk deletion has already removed; deleting one of them
// again reports success instead of ENOENT.
TEST_F(Bypass, BulkReplaySetNamesItemsAlreadyGone) {
  std::string replay = base_ + "/replay.json";
  std::string gone = work_ + "/gone.txt";
  // Elements that are not text are ignored; relative links in the names are resolved.
  make_dir(work_ + "/real");
  ASSERT_EQ(::symlink((work_ + "/real").c_str(), (work_ + "/alias").c_str()), 0);
  // The number and null are skipped; the alias entry is resolved through the link, so unlinking
  // through real/ matches it.
  write_file(replay, "[\"" + gone + "\", 7, null, \"" + work_ + "/alias/also.txt\"]");
  start_guard({{"KORVANTIS_SAFE_DELETE_BULK_REPLAY_FILE", replay}});

  EXPECT_EQ(guard::primitives().remove(gone.c_str()), 0);
  EXPECT_EQ(guard::primitives().rmdir(gone.c_str()), 0);
  EXPECT_EQ(guard::primitives().rmtree(gone.c_str(), false, nullptr), 0);
  EXPECT_EQ(guard::primitives().unlink((work_ + "/real/also.txt").c_str()), 0);
  // A missing item that is not listed still fails the native way.
  errno = 0;
  EXPECT_EQ(guard::primitives().remove((work_ + "/never.txt").c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
}
#endif  // _WIN32

TEST_F(Bypass, ReplayFileThatIsNotAListGivesAnEmptySet) {
  // An object, broken JSON and a bare string each give an empty set rather than an error, as does
  // a file that does not exist.
  for (const std::string& content :
       {std::string("{\"a\": 1}"), std::string("[not json"), std::string("\"/x\"")}) {
    write_file(base_ + "/replay.json", content);
    // Set straight in the state, so no guard start is needed to load the list.
    guard::state().config.bulk_replay_file = base_ + "/replay.json";
    EXPECT_TRUE(guard::_load_bulk_replay_paths().empty()) << content;
  }
  guard::state().config.bulk_replay_file = base_ + "/absent.json";
  EXPECT_TRUE(guard::_load_bulk_replay_paths().empty());
}

TEST_F(Bypass, PathUnlinkWithMissingOkSucceedsOnAMissingItem) {
  start_guard();
  std::string missing = work_ + "/missing.txt";
  // missing_ok true turns a missing item into success; false keeps the native -1 with ENOENT.
  EXPECT_EQ(guard::primitives().path_unlink(missing.c_str(), true), 0);
  errno = 0;
  EXPECT_EQ(guard::primitives().path_unlink(missing.c_str(), false), -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
