// The program's own locks on the live database survive every maintenance endpoint. POSIX locks
// belong to the process and the file: if any code of the process opened and closed the database
// file outside SQLite, SQLite's locks would be gone, and another process that only reads and
// closes the database would take the write-ahead log away, with every later write in it.
//
// Linux only: the locks are read from /proc/locks and the database from the sqlite3 and cmp
// programs. Windows locks (LockFileEx) belong to the handle that took them, so closing another
// handle of the file drops none of SQLite's, and the fault this guards against cannot happen.
#ifndef _WIN32
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "api_fixture.hpp"
#include "app/store/store.hpp"

namespace qelvan::api::testing {
namespace {

//! The lines of /proc/locks held by this process on the file with inode `inode`.
int locks_held_on(ino_t inode) {
  std::ifstream table("/proc/locks");
  std::string line;
  int count = 0;
  const std::string pid = std::to_string(::getpid());
  const std::string inode_suffix = ":" + std::to_string(inode);
  while (std::getline(table, line)) {
    if (line.find("->") != std::string::npos) continue;  // a waiter, not a lock held
    std::istringstream fields(line);
    std::string number, kind, mode, access, owner, device;
    fields >> number >> kind >> mode >> access >> owner >> device;
    if (owner == pid && device.size() > inode_suffix.size() &&
        device.compare(device.size() - inode_suffix.size(), inode_suffix.size(), inode_suffix) == 0) {
      ++count;
    }
  }
  return count;
}

ino_t inode_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_ino;
}

//! Another process opens the database the ordinary way, counts the cases whose number starts
//! with `prefix`, and closes it again.
long long outside_count(const std::string& db, const std::string& prefix) {
  std::string command = "sqlite3 '" + db + "' \"SELECT count(*) FROM cases WHERE case_no LIKE '" +
                        prefix + "%';\"";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char line[64] = {};
  bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  int status = ::pclose(pipe);
  return read && status == 0 ? std::atoll(line) : -1;
}

class DatabaseLocksTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    tenant_ = make_tenant("A");
    make_user("mgrA", "tenant_admin", tenant_);
    make_user("handlerA", "handler", tenant_);
    admin_ = sign_in("mgrA");
    handler_ = sign_in("handlerA");
    create_case(handler_, "BEFORE-1");
  }

  std::string tenant_, admin_, handler_;
};

struct Endpoint {
  const char* method;
  const char* path;
};

TEST_F(DatabaseLocksTest, MaintenanceKeepsTheLocksAndAcknowledgedWritesSurviveARestart) {
  const Endpoint endpoints[] = {
      {"POST", "/api/backup"},
      {"POST", "/api/demo/restore"},
      {"DELETE", "/api/data/all"},
      {"GET", "/api/settings"},
      {"POST", "/api/settings"},
  };
  int round = 0;
  for (const Endpoint& endpoint : endpoints) {
    SCOPED_TRACE(std::string(endpoint.method) + " " + endpoint.path);
    const ino_t db_inode = inode_of(layout().db);
    const int locks_before = locks_held_on(db_inode);
    ASSERT_GE(locks_before, 1) << "the program holds no lock on its database";

    Answer answer = send(endpoint.method, endpoint.path,
                         std::string(endpoint.method) == "POST" ? "{}" : "", "application/json",
                         {{"Authorization", "Bearer " + admin_}});
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(locks_held_on(db_inode), locks_before);

    const std::string prefix = "AFTER-" + std::to_string(round) + "-";
    ASSERT_EQ(outside_count(layout().db, prefix), 0);
    std::set<std::string> acknowledged;
    for (int i = 0; i < 3; ++i) {
      std::string case_no = prefix + std::to_string(i);
      create_case(handler_, case_no);
      acknowledged.insert(case_no);
    }
    // What another process finds is what a program killed now would find at its next start.
    EXPECT_EQ(outside_count(layout().db, prefix), 3);

    restart();
    for (const std::string& case_no : acknowledged) {
      Json row = store()._one("SELECT count(*) AS n FROM cases WHERE case_no = ?", {case_no});
      EXPECT_EQ(row["n"], 1) << case_no << " was acknowledged and is gone after the restart";
    }
    admin_ = sign_in("mgrA");
    handler_ = sign_in("handlerA");
    ++round;
  }
}

TEST_F(DatabaseLocksTest, BackupEqualsTheCheckpointedDatabaseByteForByte) {
  for (int i = 0; i < 20; ++i) create_case(handler_, "CASE-" + std::to_string(i));
  Answer answer = post("/api/backup", Json::object(), admin_);
  ASSERT_EQ(answer.status, 200) << answer.body;
  const std::string backup = answer.json["file"];
  // Nothing was written since the backup's full checkpoint, so the live file is what it copied.
  // Compared by another process: reading the live file here would drop this process's locks.
  std::string compare = "cmp -s '" + backup + "' '" + layout().db + "'";
  EXPECT_EQ(std::system(compare.c_str()), 0) << compare;
  struct stat source {}, copy{};
  ASSERT_EQ(::stat(layout().db.c_str(), &source), 0);
  ASSERT_EQ(::stat(backup.c_str(), &copy), 0);
  EXPECT_EQ(copy.st_mtim.tv_sec, source.st_mtim.tv_sec);
  EXPECT_EQ(copy.st_mtim.tv_nsec, source.st_mtim.tv_nsec);
  EXPECT_EQ(copy.st_mode & 07777, source.st_mode & 07777);
}

}  // namespace
}  // namespace qelvan::api::testing

#endif  // _WIN32
