// The broker client against a fake broker on a Unix socket, with the platform layer standing
// in for macOS.
//
// POSIX only: the fake broker listens on a Unix-domain socket through the POSIX socket calls.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "guard/broker_transport.hpp"
#include "guard/failure.hpp"
#include "guard/file_primitives.hpp"
#include "guard/platform.hpp"
#include "guard/state.hpp"
#include "support.hpp"

namespace {

using guard_test::exists;
using guard_test::FakeBroker;
using guard_test::make_dir;
using guard_test::read_file;
using guard_test::reply;
using guard_test::write_file;
using nlohmann::json;
using nlohmann::ordered_json;

// Runs the guard as on macOS, against a FakeBroker on a Unix socket under base_, with token
// consumption replaced by a recorder.
class Broker : public guard_test::GuardTest {
 protected:
  void SetUp() override {
    GuardTest::SetUp();
    socket_ = base_ + "/broker.sock";
    // System::macos makes the guard take its macOS path on this host.
    guard::platform().system = guard::System::macos;
    // Records each token and returns consume_result_, so tests choose whether consuming succeeds.
    guard::platform().sandbox_extension_consume = [this](const char* token) -> std::int64_t {
      consumed_.emplace_back(token);
      // errno is set before returning, so the guard can read it after a failed consume.
      errno = consume_errno_;
      return consume_result_;
    };
  }
  void TearDown() override {
    // The fake broker is destroyed before the base teardown runs.
    broker_.reset();
    GuardTest::TearDown();
  }
  // Replaces any running fake broker with one on the same socket path.
  void serve(FakeBroker::Responder responder) {
    broker_ = std::make_unique<FakeBroker>(socket_, std::move(responder));
  }
  void serve_json(const json& response) {
    serve([response](const json&) { return reply(response); });
  }
  // emplace adds these only where the caller gave no value, so a test's own settings win.
  void start_brokered(std::map<std::string, std::string> env = {}) {
    env.emplace("KORVANTIS_BROKERED_FS_HOOK_ENABLED", "1");
    env.emplace("KORVANTIS_SANDBOX_BROKER_IPC_ADDRESS", socket_);
    env.emplace("KORVANTIS_SANDBOX_HOST_FILE_OPERATION_COMMAND", "HostFileOperation");
    start_guard(env);
  }
  // The raw request lines the broker received, or none when no broker is serving.
  std::vector<std::string> lines() {
    return broker_ ? broker_->lines() : std::vector<std::string>();
  }
  // ordered_json keeps the keys in the order they were sent, which plain json would not.
  std::vector<std::string> keys_of(const std::string& line) {
    std::vector<std::string> keys;
    ordered_json request = ordered_json::parse(line);
    for (const auto& item : request.items()) keys.push_back(item.key());
    return keys;
  }
  std::string failure_message() {
    return guard::last_failure() != nullptr ? guard::last_failure()->message() : "<none>";
  }
  // Opens through the guard's fopen primitive, so the broker hook applies, and closes the file
  // again at once.
  bool opens(const std::string& path, const char* mode = "r") {
    std::FILE* file = guard::primitives().fopen(path.c_str(), mode);
    if (file == nullptr) return false;
    std::fclose(file);
    return true;
  }

  std::string socket_;
  std::unique_ptr<FakeBroker> broker_;
  std::vector<std::string> consumed_;
  // The consume result; 7 lets the open go on, while the tests below show 0 and -1 failing it.
  std::int64_t consume_result_ = 7;
  int consume_errno_ = 0;
};

// A read open asks the broker for a token first, and the token it returns is consumed before the
// file is opened.
TEST_F(Broker, ReadTokenIsConsumedBeforeTheOpen) {
  std::string file = work_ + "/a.txt";
  write_file(file, "x");
  serve_json({{"ok", true}, {"token", "tok-1"}});
  start_brokered();
  // The "/./" is removed before sending: the request carries the plain path held in file.
  EXPECT_TRUE(opens(work_ + "/./a.txt"));
  ASSERT_EQ(lines().size(), 1u);
  // The first request in a run is "python-1", and the fields come in this fixed order.
  EXPECT_EQ(lines()[0],
            "{\"id\":\"python-1\",\"command\":\"FileTokenRequest\",\"runtime\":"
            "\"python\",\"operation\":\"read\",\"path\":\"" +
                file + "\",\"sessionId\":\"session-1\"}");
  EXPECT_EQ(consumed_, std::vector<std::string>{"tok-1"});
}

// The command name and the session id come from the environment, and the tool call and trace ids
// are appended after sessionId.
TEST_F(Broker, ConfiguredNamesAndIdsAreSent) {
  write_file(work_ + "/a.txt", "x");
  serve_json({{"decision", "sandbox"}});
  start_brokered({{"KORVANTIS_SANDBOX_FILE_TOKEN_OPERATION_COMMAND", "Tok"},
                  {"KORVANTIS_SANDBOX_BROKER_SESSION_ID", "broker-session"},
                  {"KORVANTIS_TOOL_CALL_ID", "call-9"},
                  {"KORVANTIS_SANDBOX_BROKER_TRACE_ID", "trace-3"}});
  EXPECT_TRUE(opens(work_ + "/a.txt"));
  ASSERT_EQ(lines().size(), 1u);
  auto request = json::parse(lines()[0]);
  EXPECT_EQ(request["command"], "Tok");
  EXPECT_EQ(request["sessionId"], "broker-session");
  EXPECT_EQ(request["toolCallId"], "call-9");
  // The order is fixed as well: toolCallId, then brokerTraceId, after sessionId.
  EXPECT_EQ(keys_of(lines()[0]),
            (std::vector<std::string>{"id", "command", "runtime", "operation", "path", "sessionId",
                                      "toolCallId", "brokerTraceId"}));
  // A "sandbox" decision carries no token, so nothing is consumed and the open goes ahead.
  EXPECT_TRUE(consumed_.empty());
}

// A write token is asked for on every write open, but FileWriteCompleted follows only a stream
// open that created a file.
TEST_F(Broker, WriteCompletedFollowsOnlyTheCreationOfAFileByAStreamOpen) {
  write_file(work_ + "/old.txt", "x");
  serve_json({{"ok", true}, {"token", "t"}});
  start_brokered();
  EXPECT_TRUE(opens(work_ + "/new.txt", "w"));
  // Appending to a file that already exists creates nothing, so no completion is sent.
  EXPECT_TRUE(opens(work_ + "/old.txt", "a"));
  auto stream = guard::primitives().stream_open((work_ + "/new2.txt").c_str(), std::ios::out);
  ASSERT_NE(stream, nullptr);
  stream.reset();
  // A creating open through the low-level open primitive asks for a token but sends no completion.
  int fd = guard::primitives().open((work_ + "/new3.txt").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ::close(fd);

  // Each request is reduced to command, operation and the path relative to work_; the extra 1
  // drops the slash.
  std::vector<std::string> seen;
  for (const auto& request : broker_->requests())
    seen.push_back(request["command"].get<std::string>() + " " +
                   request["operation"].get<std::string>() + " " +
                   request["path"].get<std::string>().substr(work_.size() + 1));
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "FileTokenRequest write new.txt", "FileWriteCompleted write new.txt",
                      "FileTokenRequest write old.txt", "FileTokenRequest write new2.txt",
                      "FileWriteCompleted write new2.txt", "FileTokenRequest write new3.txt"}));
}

// Each response is a refusal: ok true without a token, an ok that is not a boolean, ok false, or
// an empty token; errno becomes EACCES, and the broker's error text is used when it is non-empty.
TEST_F(Broker, RefusalsFailTheOpen) {
  write_file(work_ + "/a.txt", "x");
  struct Case {
    json response;
    std::string message;
  };
  std::string path = work_ + "/a.txt";
  const Case cases[] = {
      {{{"ok", true}}, "Brokered sandbox denied read access to " + path},
      {{{"ok", 1}, {"token", "t"}}, "Brokered sandbox denied read access to " + path},
      {{{"ok", false}, {"error", "no reading there"}}, "no reading there"},
      {{{"ok", true}, {"token", ""}, {"error", ""}},
       "Brokered sandbox denied read access to " + path},
  };
  // Started without a responder; each case then sets its own on the same socket.
  serve(nullptr);
  start_brokered();
  for (const Case& c : cases) {
    json response = c.response;
    broker_->set_responder([response](const json&) { return reply(response); });
    // errno is cleared so the EACCES check comes from this open alone.
    errno = 0;
    EXPECT_FALSE(opens(path)) << c.response;
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(failure_message(), c.message);
  }
  // No refused case got as far as consuming a token.
  EXPECT_TRUE(consumed_.empty());
}

// A consume result of 0 keeps the errno the consume set (ENOENT); -1 with errno 0 gives EINVAL
// instead.
TEST_F(Broker, TokenThatCannotBeConsumedFailsWithTheSystemsError) {
  write_file(work_ + "/a.txt", "x");
  serve_json({{"ok", true}, {"token", "t"}});
  start_brokered();
  consume_result_ = 0;
  consume_errno_ = ENOENT;
  EXPECT_FALSE(opens(work_ + "/a.txt"));
  EXPECT_EQ(errno, ENOENT);
  consume_result_ = -1;
  consume_errno_ = 0;
  EXPECT_FALSE(opens(work_ + "/a.txt"));
  EXPECT_EQ(errno, EINVAL);
}

// When the broker cannot be reached, or its answer cannot be read as a JSON object, operations go
// ahead natively and nothing is printed.
TEST_F(Broker, UnreachableOrUnreadableBrokerLetsEverythingProceed) {
  write_file(work_ + "/a.txt", "x");
  // No socket file at all.
  start_brokered();
  ::testing::internal::CaptureStderr();
  // There is no socket file, yet the open succeeds and the mkdir below makes the directory.
  EXPECT_TRUE(opens(work_ + "/a.txt"));
  EXPECT_EQ(guard::primitives().mkdir((work_ + "/d").c_str(), 0755), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(guard_test::is_directory(work_ + "/d"));
  // Answers that are not a JSON object, or no line at all.
  for (const std::string& answer :
       {std::string("[1,2]\n"), std::string("not json\n"), std::string("")}) {
    // The old fake broker is destroyed before a new one is started on the same socket path.
    broker_.reset();
    serve([answer](const json&) { return answer; });
    EXPECT_TRUE(opens(work_ + "/a.txt")) << answer;
  }
  // A line without its line feed still counts.
  broker_.reset();
  // The answer lacks its line feed but is still read, and its ok false refuses the open.
  serve([](const json&) { return std::string("{\"ok\":false}"); });
  EXPECT_FALSE(opens(work_ + "/a.txt"));
}

// A relative path with a directory handle, or a path whose bytes are not valid text, is not sent
// to the broker and opens natively, even though this broker refuses everything.
TEST_F(Broker, PathsWithoutAnAbsoluteFormAreNotBrokered) {
  write_file(work_ + "/a.txt", "x");
  serve_json({{"ok", false}});
  start_brokered();
  int dir = ::open(work_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int fd = guard::primitives().open_at(dir, "a.txt", O_RDONLY, 0);
  EXPECT_GE(fd, 0);
  ::close(fd);
  // These two bytes do not form valid UTF-8, so the path has no text form to send.
  std::string not_text = work_ + "/\xFF\xFE";
  write_file(not_text, "x");
  EXPECT_TRUE(opens(not_text));
  EXPECT_TRUE(lines().empty());
  // An absolute path with a directory handle is sent as it was given.
  EXPECT_LT(guard::primitives().open_at(dir, (work_ + "/./a.txt").c_str(), O_RDONLY, 0), 0);
  ::close(dir);
  // Only the absolute path with a directory handle was sent, and its "/./" was kept.
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_EQ(json::parse(lines()[0])["path"], work_ + "/./a.txt");
}

TEST_F(Broker, RequestLinesArePureAscii) {
  std::string name = "\xE6\xA1\x88\xF0\x9F\x98\x80.txt";  // 案 and an emoji
  write_file(work_ + "/" + name, "x");
  serve_json({{"decision", "sandbox"}});
  start_brokered();
  EXPECT_TRUE(opens(work_ + "/" + name));
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_NE(lines()[0].find("/\\u6848\\ud83d\\ude00.txt\""), std::string::npos) << lines()[0];
  const std::string line = lines()[0];
  for (unsigned char c : line) EXPECT_LT(c, 0x80);
}

// KORVANTIS_SANDBOX_BROKER_READ_TIMEOUT_MS gives milliseconds for read token requests only: 250
// becomes 0.25 s, while zero, negative, non-numeric and empty values fall back to 5 s.
TEST_F(Broker, ReadTimeoutAppliesToReadTokenRequestsOnly) {
  auto timeout = [](const char* command, const char* operation) {
    return guard::_broker_response_timeout_seconds(
        ordered_json{{"command", command}, {"operation", operation}});
  };
  start_brokered();
  const std::pair<const char*, double> cases[] = {
      {"250", 0.25}, {"0", 5.0}, {"-5", 5.0}, {"abc", 5.0}, {"1500", 1.5}, {"", 5.0},
  };
  for (const auto& [value, expected] : cases) {
    set_env("KORVANTIS_SANDBOX_BROKER_READ_TIMEOUT_MS", value);
    EXPECT_DOUBLE_EQ(timeout("FileTokenRequest", "read"), expected) << value;
  }
  // Even with 250 set, a write token request and a host operation keep the 5 s default.
  set_env("KORVANTIS_SANDBOX_BROKER_READ_TIMEOUT_MS", "250");
  EXPECT_DOUBLE_EQ(timeout("FileTokenRequest", "write"), 5.0);
  EXPECT_DOUBLE_EQ(timeout("HostFileOperation", "read"), 5.0);
}

// The broker takes 1000 ms to refuse: past a 250 ms read time-out the guard gives up and the open
// proceeds, but within the 5 s default the refusal arrives.
TEST_F(Broker, SlowBrokerIsGivenUpAfterTheReadTimeout) {
  write_file(work_ + "/a.txt", "x");
  serve([](const json&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    return reply({{"ok", false}});
  });
  start_brokered({{"KORVANTIS_SANDBOX_BROKER_READ_TIMEOUT_MS", "250"}});
  // Given up: the open proceeds natively.
  EXPECT_TRUE(opens(work_ + "/a.txt"));
  // With the default time-out the refusal arrives and is acted on.
  unset_env("KORVANTIS_SANDBOX_BROKER_READ_TIMEOUT_MS");
  EXPECT_FALSE(opens(work_ + "/a.txt"));
}

// mkdir goes to the broker as a host operation; when it answers ok true the guard returns 0 and
// creates nothing itself.
TEST_F(Broker, HostOperationDoneByTheBrokerIsNotRepeated) {
  serve_json({{"ok", true}});
  start_brokered();
  std::string dir = work_ + "/made";
  // "//made/." is sent as work_ + "/made", and mode 0755 is sent in decimal as 493.
  EXPECT_EQ(guard::primitives().mkdir((work_ + "//made/.").c_str(), 0755), 0);
  EXPECT_FALSE(exists(dir));
  ASSERT_EQ(lines().size(), 1u);
  // In a host operation sessionId comes before path, unlike in a token request.
  EXPECT_EQ(lines()[0],
            "{\"id\":\"python-1\",\"command\":\"HostFileOperation\",\"runtime\":"
            "\"python\",\"operation\":\"mkdir\",\"sessionId\":\"session-1\","
            "\"path\":\"" +
                dir + "\",\"mode\":493}");
}

// With decision host-op, errorCode names the errno: an unknown name or a non-string gives EIO, and
// the broker's error text is used when present.
TEST_F(Broker, HostOperationFailuresCarryTheBrokersErrno) {
  std::string dir = work_ + "/d";
  struct Case {
    json response;
    int err;
    std::string message;
    bool host_op;
  };
  // Without decision host-op a refusal means EACCES with the denial text, and broker_host_op_error
  // stays false.
  const Case cases[] = {
      {{{"ok", false}, {"decision", "host-op"}, {"errorCode", "EEXIST"}, {"error", "exists!"}},
       EEXIST,
       "exists!",
       true},
      {{{"ok", false}, {"decision", "host-op"}, {"errorCode", "ENOTANERRNO"}},
       EIO,
       "Brokered host mkdir failed for " + dir,
       true},
      {{{"ok", false}, {"decision", "host-op"}, {"errorCode", 17}},
       EIO,
       "Brokered host mkdir failed for " + dir,
       true},
      {{{"ok", false}, {"decision", "host-op"}, {"errorCode", "EACCES"}},
       EACCES,
       "Brokered host mkdir failed for " + dir,
       true},
      {{{"ok", false}}, EACCES, "Brokered sandbox denied host mkdir for " + dir, false},
      {{{"ok", 1}}, EACCES, "Brokered sandbox denied host mkdir for " + dir, false},
  };
  serve(nullptr);
  start_brokered();
  for (const Case& c : cases) {
    json response = c.response;
    broker_->set_responder([response](const json&) { return reply(response); });
    errno = 0;
    // Every case fails the mkdir with -1, records dir as the failure's filename, and leaves no
    // directory behind.
    EXPECT_EQ(guard::primitives().mkdir(dir.c_str(), 0777), -1) << c.response;
    EXPECT_EQ(errno, c.err) << c.response;
    ASSERT_NE(guard::last_failure(), nullptr);
    EXPECT_EQ(guard::last_failure()->message(), c.message);
    EXPECT_EQ(guard::last_failure()->broker_host_op_error(), c.host_op) << c.response;
    EXPECT_EQ(guard::last_failure()->filename(), dir);
    EXPECT_FALSE(exists(dir));
  }
}

// A "sandbox" decision sends the operation back to the native mkdir, which creates the directory,
// and host_op_depth is back to 0 once it returns.
TEST_F(Broker, SandboxDecisionRunsTheNativePrimitive) {
  serve_json({{"decision", "sandbox"}});
  start_brokered();
  EXPECT_EQ(guard::primitives().mkdir((work_ + "/d").c_str(), 0755), 0);
  EXPECT_TRUE(guard_test::is_directory(work_ + "/d"));
  EXPECT_EQ(guard::state().host_op_depth.load(), 0);
}

// Checks, for each kind of host operation, the fields sent after "runtime", their order and how
// each value is written.
TEST_F(Broker, EachHostOperationSendsItsFieldsInOrder) {
  make_dir(work_ + "/tree");
  write_file(work_ + "/file", "x");
  serve_json({{"ok", true}});
  // This variable also supplies toolCallId, which ends every request here.
  start_brokered({{"KORVANTIS_SANDBOX_BROKER_TOOL_CALL_ID", "call-1"}});
  auto& live = guard::primitives();
  std::string w = work_;
  struct Case {
    const char* what;
    std::function<int()> call;
    std::string expected;  // the request after "sessionId", before "toolCallId"
  };
  // Modes are sent in decimal: 0700 is 448, 0777 is 511 and 0600 is 384; rename and replace both
  // send "rename", and the symlink target is sent as given, "./" and all.
  const Case cases[] = {
      {"makedirs", [&] { return live.makedirs((w + "/m/n").c_str(), 0700, false); },
       "\"operation\":\"mkdir\",\"sessionId\":\"session-1\",\"path\":\"" + w +
           "/m/n\",\"recursive\":true,\"mode\":448"},
      {"path mkdir", [&] { return live.path_mkdir((w + "/p").c_str(), 0777, false, false); },
       "\"operation\":\"mkdir\",\"sessionId\":\"session-1\",\"path\":\"" + w +
           "/p\",\"recursive\":false,\"mode\":511"},
      {"rename", [&] { return live.rename((w + "/file").c_str(), (w + "/r").c_str()); },
       "\"operation\":\"rename\",\"sessionId\":\"session-1\",\"from\":\"" + w +
           "/file\",\"to\":\"" + w + "/r\""},
      {"replace", [&] { return live.replace((w + "/file").c_str(), (w + "/r").c_str()); },
       "\"operation\":\"rename\",\"sessionId\":\"session-1\",\"from\":\"" + w +
           "/file\",\"to\":\"" + w + "/r\""},
      {"chmod", [&] { return live.chmod((w + "/file").c_str(), 0600); },
       "\"operation\":\"chmod\",\"sessionId\":\"session-1\",\"path\":\"" + w +
           "/file\",\"mode\":384"},
      {"link", [&] { return live.link((w + "/file").c_str(), (w + "/hard").c_str()); },
       "\"operation\":\"link\",\"sessionId\":\"session-1\",\"from\":\"" + w + "/file\",\"to\":\"" +
           w + "/hard\",\"symbolic\":false"},
      {"symlink", [&] { return live.symlink("../x/./y", (w + "/sym").c_str()); },
       "\"operation\":\"link\",\"sessionId\":\"session-1\",\"from\":\"../x/./y\",\"to\":\"" + w +
           "/sym\",\"symbolic\":true"},
      {"copyfile", [&] { return live.copyfile((w + "/file").c_str(), (w + "/c").c_str()); },
       "\"operation\":\"copy\",\"sessionId\":\"session-1\",\"from\":\"" + w + "/file\",\"to\":\"" +
           w + "/c\",\"recursive\":false"},
      {"copytree",
       [&] { return live.copytree((w + "/tree").c_str(), (w + "/t2").c_str(), nullptr); },
       "\"operation\":\"copy\",\"sessionId\":\"session-1\",\"from\":\"" + w + "/tree\",\"to\":\"" +
           w + "/t2\",\"recursive\":true"},
      {"touch", [&] { return live.path_touch((w + "/t").c_str(), 0666, true); },
       "\"operation\":\"touch\",\"sessionId\":\"session-1\",\"path\":\"" + w + "/t\""},
  };
  // Ids increase across the cases: the nth call sends "python-n".
  size_t seq = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(), 0) << c.what;
    ++seq;
    ASSERT_EQ(lines().size(), seq) << c.what;
    EXPECT_EQ(lines().back(), "{\"id\":\"python-" + std::to_string(seq) +
                                  "\",\"command\":\"HostFileOperation\",\"runtime\":\"python\"," +
                                  c.expected + ",\"toolCallId\":\"call-1\"}")
        << c.what;
  }
  // The broker did every one of them: nothing happened here.
  EXPECT_EQ(guard_test::list_dir(work_), (std::vector<std::string>{"file", "tree"}));
}

// Operations that fall outside what the broker handles run natively even though this broker
// refuses everything; only the chmod is sent.
TEST_F(Broker, OperationsOutsideTheBrokersShapeRunNatively) {
  make_dir(work_ + "/tree");
  make_dir(work_ + "/existing");
  make_dir(work_ + "/into");
  write_file(work_ + "/file", "x");
  ASSERT_EQ(::symlink((work_ + "/file").c_str(), (work_ + "/sym").c_str()), 0);
  serve_json({{"ok", false}});  // a refusal, were anything sent
  start_brokered();
  auto& live = guard::primitives();
  std::string w = work_;
  // dirs_exist_ok lets the tree copy go into the existing "into" directory.
  guard::CopyTreeOptions into_existing;
  into_existing.dirs_exist_ok = true;
  EXPECT_EQ(live.path_touch((w + "/t600").c_str(), 0600, true), 0);
  EXPECT_EQ(live.copytree_with((w + "/tree").c_str(), (w + "/into").c_str(), into_existing), 0);
  EXPECT_EQ(live.link((w + "/sym").c_str(), (w + "/hard").c_str()), 0);
  EXPECT_EQ(live.link_at(guard::kNoDirFd, (w + "/file").c_str(), guard::kNoDirFd,
                         (w + "/hard2").c_str(), false),
            0);
  EXPECT_EQ(live.copyfile_links((w + "/sym").c_str(), (w + "/symcopy").c_str(), false), 0);
  // The only call sent to the broker, which refuses it, hence -1.
  EXPECT_EQ(live.chmod_at(guard::kNoDirFd, (w + "/file").c_str(), 0640, true), -1);
  errno = 0;
  // Without exist_ok, an existing directory fails locally with EEXIST before anything is sent.
  EXPECT_EQ(live.makedirs((w + "/existing").c_str(), 0777, false), -1);
  EXPECT_EQ(errno, EEXIST);
  // Touching an existing file with false as the last argument fails locally and is not sent.
  EXPECT_EQ(live.path_touch((w + "/file").c_str(), 0666, false), -1);
  // Only the chmod (follow-links true) was sent; everything else ran here.
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_EQ(json::parse(lines()[0])["operation"], "chmod");
  EXPECT_TRUE(exists(w + "/t600"));
  EXPECT_TRUE(exists(w + "/hard"));
  EXPECT_TRUE(exists(w + "/symcopy"));
  // With the exists-is-fine flag an existing directory is the broker's matter.
  EXPECT_EQ(live.makedirs((w + "/existing").c_str(), 0777, true), -1);
  EXPECT_EQ(lines().size(), 2u);
}

// The request ids form one sequence across token requests and host operations, and a tree copy
// that falls back to native code sends none of its inner file copies.
TEST_F(Broker, RequestIdsRunAcrossKindsAndNativeFallbacksAreNotBrokeredPiecewise) {
  make_dir(work_ + "/tree");
  write_file(work_ + "/tree/f", "x");
  write_file(work_ + "/a.txt", "x");
  serve_json({{"decision", "sandbox"}});
  start_brokered();
  EXPECT_TRUE(opens(work_ + "/a.txt"));
  EXPECT_EQ(guard::primitives().mkdir((work_ + "/d").c_str(), 0755), 0);
  // A copy routine of the caller's own makes the tree copy run natively; the file copies it
  // makes from inside that fallback are not sent either.
  static int inner_result = -2;
  // Records what the guard's copyfile returns when the tree copy calls it for each file.
  guard::CopyFunction own_copy = [](const char* src, const char* dst) {
    inner_result = guard::primitives().copyfile(src, dst);
    return inner_result;
  };
  EXPECT_EQ(
      guard::primitives().copytree((work_ + "/tree").c_str(), (work_ + "/copy").c_str(), own_copy),
      0);
  // The inner copy succeeded without any request being sent.
  EXPECT_EQ(inner_result, 0);
  EXPECT_EQ(read_file(work_ + "/copy/f"), "x");
  // host_op_depth is back to 0 after the native tree copy, so the mkdir below is sent again.
  EXPECT_EQ(guard::state().host_op_depth.load(), 0);
  EXPECT_EQ(guard::primitives().mkdir((work_ + "/e").c_str(), 0755), 0);

  std::vector<std::string> ids;
  for (const auto& request : broker_->requests()) ids.push_back(request["id"]);
  // The open, the first mkdir and the last mkdir took ids 1 to 3; the tree copy took none.
  EXPECT_EQ(ids, (std::vector<std::string>{"python-1", "python-2", "python-3"}));
}

// The same fixture under its own suite name, for the delete tests.
class BrokerDelete : public Broker {};

// remove and rmtree are sent as delete with deleteMode trash; when the broker answers ok true
// nothing is deleted locally and no report line is written.
TEST_F(BrokerDelete, BrokerTrashesTheItem) {
  std::string report = base_ + "/report.jsonl";
  write_file(work_ + "/a.txt", "x");
  make_dir(work_ + "/tree");
  serve_json({{"ok", true}});
  start_brokered({{"KORVANTIS_SAFE_DELETE_REPORT_PATH", report}});
  EXPECT_EQ(guard::primitives().remove((work_ + "/a.txt").c_str()), 0);
  EXPECT_EQ(guard::primitives().rmtree((work_ + "/tree").c_str(), false, nullptr), 0);
  ASSERT_EQ(lines().size(), 2u);
  // force is false here; for the rmtree request recursive becomes true.
  EXPECT_EQ(lines()[0],
            "{\"id\":\"python-1\",\"command\":\"HostFileOperation\",\"runtime\":"
            "\"python\",\"operation\":\"delete\",\"sessionId\":\"session-1\","
            "\"path\":\"" +
                work_ +
                "/a.txt\",\"deleteMode\":\"trash\","
                "\"recursive\":false,\"force\":false}");
  EXPECT_EQ(json::parse(lines()[1])["recursive"], true);
  // The broker moved them (here: nobody did); no report line is written for it.
  EXPECT_TRUE(exists(work_ + "/a.txt"));
  EXPECT_FALSE(exists(report));
}

// A broker refusal fails the delete with EACCES before the platform trash is ever called, prints
// nothing and leaves the item in place.
TEST_F(BrokerDelete, RefusalFailsWithoutALocalTrash) {
  std::string item = work_ + "/a.txt";
  write_file(item, "x");
  serve_json({{"ok", false}, {"error", "not here"}});
  bool platform_called = false;
  // Replaced only to detect whether the delete reaches the platform trash.
  guard::platform().fs_path_make_ref_with_options = [&](const char*, std::uint32_t, void*) {
    platform_called = true;
    return std::int32_t{0};
  };
  start_brokered();
  ::testing::internal::CaptureStderr();
  errno = 0;
  EXPECT_EQ(guard::primitives().remove(item.c_str()), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(failure_message(), "[safe-delete] broker denied delete: path=" + item);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(exists(item));
  EXPECT_FALSE(platform_called);
}

// A host-op failure from the broker gives the rmtree its errno and error text unchanged.
TEST_F(BrokerDelete, HostOperationFailureIsPassedOnUnchanged) {
  make_dir(work_ + "/tree");
  serve_json(
      {{"ok", false}, {"decision", "host-op"}, {"errorCode", "ENOTEMPTY"}, {"error", "busy"}});
  start_brokered();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(guard::primitives().rmtree((work_ + "/tree").c_str(), false, nullptr), -1);
  EXPECT_EQ(errno, ENOTEMPTY);
  EXPECT_EQ(failure_message(), "busy");
  EXPECT_TRUE(guard::last_failure()->broker_host_op_error());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// A "sandbox" decision falls back to the platform trash, stubbed here to succeed, and the report
// then gains a trash line.
TEST_F(BrokerDelete, SandboxDecisionFallsThroughToThePlatformTrash) {
  std::string report = base_ + "/report.jsonl";
  std::string item = work_ + "/a.txt";
  write_file(item, "x");
  serve_json({{"decision", "sandbox"}});
  std::vector<std::string> trashed;
  // Records each path handed to the platform trash.
  guard::platform().fs_path_make_ref_with_options = [&](const char* path, std::uint32_t, void*) {
    trashed.emplace_back(path);
    return std::int32_t{0};
  };
  guard::platform().fs_move_object_to_trash_sync = [](const void*, std::uint32_t) {
    return std::int32_t{0};
  };
  start_brokered({{"KORVANTIS_SAFE_DELETE_REPORT_PATH", report}});
  EXPECT_EQ(guard::primitives().remove(item.c_str()), 0);
  EXPECT_EQ(trashed, std::vector<std::string>{item});
  EXPECT_NE(read_file(report).find("\"operation\":\"trash\""), std::string::npos);
}

// Stand-ins for the native deletions, saved by the guard at start.
int eperm_unlink(const char*) {
  // Fails as the native unlink would on a permission error.
  errno = EPERM;
  return -1;
}
int eacces_unlink(const char*) {
  errno = EACCES;
  return -1;
}
int eperm_unlink_at(int, const char*) {
  errno = EPERM;
  return -1;
}
int eperm_rmdir(const char*) {
  errno = EPERM;
  return -1;
}
// A path-object rmdir carried out through the live rmdir.
int path_rmdir_through_rmdir(const char* path) {
  // Sends the rmdir through the guard's rmdir, so both take part in the one failure.
  return guard::primitives().rmdir(path);
}

// With safe delete off and the native deletions failing, a line is printed for each failed EPERM
// delete, giving the absolute path; the EACCES from remove prints nothing.
TEST_F(BrokerDelete, SandboxDenialIsDiagnosedOncePerError) {
  guard::primitives().unlink = eperm_unlink;
  guard::primitives().remove = eacces_unlink;
  guard::primitives().unlink_at = eperm_unlink_at;
  guard::primitives().rmdir = eperm_rmdir;
  // path_rmdir now runs through rmdir, yet the one failure gives a single line for d, not two.
  guard::primitives().path_rmdir = path_rmdir_through_rmdir;
  start_brokered({{"KORVANTIS_SAFE_DELETE_ENABLED", "0"}});
  // Relative paths now resolve under work_.
  ASSERT_EQ(::chdir(work_.c_str()), 0);
  ::testing::internal::CaptureStderr();
  // "sub/../x.txt" is reported as work_ + "/x.txt".
  EXPECT_EQ(guard::primitives().unlink("sub/../x.txt"), -1);
  EXPECT_EQ(errno, EPERM);
  EXPECT_TRUE(guard::last_failure()->delete_diagnostic_emitted());
  EXPECT_EQ(guard::primitives().remove("y.txt"), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(guard::primitives().path_rmdir((work_ + "/d").c_str()), -1);
  EXPECT_EQ(errno, EPERM);
  int dir = ::open(base_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The name resolves against base_, the directory handle, not against the current directory.
  EXPECT_EQ(guard::primitives().unlink_at(dir, "z.txt"), -1);
  ::close(dir);
  std::string stderr_text = ::testing::internal::GetCapturedStderr();
  // The working directory is restored before the check, so a failing expectation does not leave it
  // under work_.
  ASSERT_EQ(::chdir("/"), 0);
  EXPECT_EQ(stderr_text, "python: " + work_ +
                             "/x.txt: Operation not permitted\n"
                             "python: " +
                             work_ +
                             "/d: Operation not permitted\n"
                             "python: " +
                             base_ + "/z.txt: Operation not permitted\n");
}

}  // namespace

#endif  // _WIN32
