// Windows form of running a helper program: CreateProcessW with the command line quoted by the
// C runtime's rules, both output pipes read by their own threads, and the program ended with
// TerminateProcess when it outlives its time.
#include <windows.h>

#include <cerrno>
#include <thread>

#include "guard/failure.hpp"
#include "guard/process.hpp"
#include "guard/wide_path.hpp"

namespace guard {
namespace {

// Owns one Windows handle and closes it on reset or destruction; copying is deleted so a handle is
// closed at most once, and both null and INVALID_HANDLE_VALUE mean nothing to close.
struct Handle {
  HANDLE value = nullptr;
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  void reset() {
    if (value != nullptr && value != INVALID_HANDLE_VALUE) ::CloseHandle(value);
    value = nullptr;
  }
};

// One argument quoted so that the program's C runtime reads it back unchanged.
std::wstring quoted_argument(const std::wstring& argument) {
  // An argument with no blank, tab, line break or quote passes unquoted; an empty one falls
  // through and becomes "" so it still counts as an argument.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
    return argument;
  std::wstring quoted = L"\"";
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    while (i < argument.size() && argument[i] == L'\\') {
      ++i;
      ++backslashes;
    }
    if (i == argument.size()) {
      quoted.append(backslashes * 2, L'\\');
      break;
    }
    if (argument[i] == L'"') {
      quoted.append(backslashes * 2 + 1, L'\\');
    } else {
      quoted.append(backslashes, L'\\');
    }
    quoted.push_back(argument[i]);
  }
  quoted.push_back(L'"');
  return quoted;
}

// Both ends are created inheritable and the read end is then made private, so the child holds only
// the write end.
void open_pipe(Handle& read_end, Handle& write_end) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (!::CreatePipe(&read_end.value, &write_end.value, &inherit, 0))
    throw system_failure(win::errno_for(::GetLastError()), "pipe");
  // Only the child's end is inherited.
  ::SetHandleInformation(read_end.value, HANDLE_FLAG_INHERIT, 0);
}

// Stops when ReadFile fails, which happens once every write end is closed and the pipe is drained,
// or when a read returns nothing.
void read_all(HANDLE pipe, std::string& sink) {
  char buffer[4096];
  DWORD n = 0;
  while (::ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) sink.append(buffer, n);
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::optional<std::vector<std::string>>& environment,
                          std::chrono::milliseconds timeout) {
  Handle out_read, out_write, err_read, err_write;
  open_pipe(out_read, out_write);
  open_pipe(err_read, err_write);

  std::wstring command_line;
  for (const std::string& argument : argv) {
    if (!command_line.empty()) command_line += L' ';
    command_line += quoted_argument(win::widen(argument));
  }
  // The block holds each entry followed by a NUL, with one more NUL at the end: {"A=1", "B=2"}
  // becomes A=1\0B=2\0\0.
  std::wstring environment_block;
  if (environment) {
    for (const std::string& entry : *environment) {
      environment_block += win::widen(entry);
      environment_block.push_back(L'\0');
    }
    environment_block.push_back(L'\0');
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = out_write.value;
  startup.hStdError = err_write.value;
  PROCESS_INFORMATION process{};
  // Handle inheritance is on so the pipe write ends reach the child; the block is wide, hence
  // CREATE_UNICODE_ENVIRONMENT, and a null block makes the child inherit this process's
  // environment.
  BOOL started = ::CreateProcessW(
      nullptr, command_line.data(), nullptr, nullptr, TRUE,
      CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, environment ? environment_block.data() : nullptr,
      nullptr, &startup, &process);
  if (!started) throw system_failure(win::errno_for(::GetLastError()), argv.at(0));
  Handle process_handle, thread_handle;
  process_handle.value = process.hProcess;
  thread_handle.value = process.hThread;
  // The parent's copies of the write ends are closed so the readers see the end of the pipe when
  // the child exits; left open, the reads would never finish.
  out_write.reset();
  err_write.reset();

  ProcessResult result;
  // Both pipes are drained while the process runs, so a child that fills one pipe's buffer is not
  // stalled until the time-out.
  std::thread out_reader(read_all, out_read.value, std::ref(result.out));
  std::thread err_reader(read_all, err_read.value, std::ref(result.err));
  DWORD waited = ::WaitForSingleObject(process.hProcess, static_cast<DWORD>(timeout.count()));
  // Any wait result other than the process ending, whether a time-out or a failed wait, ends the
  // program and then waits for it to be gone before the readers are joined.
  if (waited != WAIT_OBJECT_0) {
    ::TerminateProcess(process.hProcess, 1);
    ::WaitForSingleObject(process.hProcess, INFINITE);
    result.timed_out = true;
  }
  out_reader.join();
  err_reader.join();
  // A timed-out run returns with its output discarded and exit_status left at 0.
  if (result.timed_out) {
    result.out.clear();
    result.err.clear();
    return result;
  }
  DWORD code = 0;
  // When the exit status cannot be read, STATUS_LOST is reported, and an explanatory message goes
  // into err only when the program wrote nothing there.
  if (!::GetExitCodeProcess(process.hProcess, &code)) {
    result.exit_status = STATUS_LOST;
    if (result.err.empty()) result.err = "exit status of " + argv.at(0) + " could not be read";
  } else {
    // Codes at or above 0x80000000 come out negative after the cast.
    result.exit_status = static_cast<int>(code);
  }
  return result;
}

std::vector<std::string> current_environment() {
  std::vector<std::string> entries;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return entries;
  // The block is a run of NUL-terminated entries ended by an empty one, so the walk stops at the
  // first empty entry.
  for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    // Entries of the drive-letter current folders ("=C:=C:\...") are the system's own.
    if (entry[0] != L'=') entries.push_back(win::narrow(entry));
  }
  ::FreeEnvironmentStringsW(block);
  return entries;
}

// Text made only of white space gives an empty string; "  a b\n" gives "a b".
std::string trim(const std::string& text) {
  const char* space = " \t\n\r\f\v";
  size_t first = text.find_first_not_of(space);
  if (first == std::string::npos) return {};
  size_t last = text.find_last_not_of(space);
  return text.substr(first, last - first + 1);
}

}  // namespace guard
