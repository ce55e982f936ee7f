/*
 * Sends one JSON request to the broker over a Unix-domain stream socket and reads back one JSON
 * line. _broker_send_request encodes the request, opens a Socket, and connects and sends under the
 * default timeout. It then switches to the timeout from _broker_response_timeout_seconds and reads
 * the reply byte by byte up to a line feed. A missing broker address, a socket error, a timeout, a
 * thrown exception or a reply that is not a JSON object all give an empty optional rather than an
 * error.
 */
#include "guard/broker_transport.hpp"

#ifdef _WIN32
// Windows 10 and later have Unix-domain stream sockets in Winsock.
#include <winsock2.h>
#include <afunix.h>
#else
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "guard/environment.hpp"
#include "guard/paths.hpp"
#include "guard/state.hpp"

namespace guard {
namespace {

// Bounds the connect and the send of every request, and the response wait of every request except
// a read-token one with a valid override.
constexpr double kDefaultTimeoutSeconds = 5.0;

#ifdef MSG_NOSIGNAL
// Where available, a send on a connection the broker has closed fails with an error instead of
// raising SIGPIPE and ending the process.
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;
#endif

#ifdef _WIN32
using SocketHandle = SOCKET;
constexpr SocketHandle kNoSocket = INVALID_SOCKET;
int close_socket(SocketHandle socket) { return ::closesocket(socket); }
#else
using SocketHandle = int;
constexpr SocketHandle kNoSocket = -1;
int close_socket(SocketHandle socket) { return ::close(socket); }
#endif

// Owns one socket handle and closes it on destruction; copying is deleted, so no second owner can
// close it again. A failed creation leaves kNoSocket, which callers test with valid().
class Socket {
 public:
  Socket() : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
#ifdef _WIN32
    // Winsock is started once for the process; a second start-up only counts up.
    static const bool started = [] {
      WSADATA data{};
      return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    // The member initializer runs before the start-up above, so the first attempt in the process
    // can fail; it is retried once Winsock has started.
    if (fd_ == kNoSocket && started) fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
#endif
    if (fd_ != kNoSocket) {
#ifdef SO_NOSIGPIPE
      // SO_NOSIGPIPE covers platforms without MSG_NOSIGNAL, and FD_CLOEXEC keeps the socket out of
      // programs this process executes.
      int on = 1;
      ::setsockopt(fd_, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
#ifdef FD_CLOEXEC
      ::fcntl(fd_, F_SETFD, FD_CLOEXEC);
#endif
    }
  }
  ~Socket() {
    if (fd_ != kNoSocket) close_socket(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  SocketHandle fd() const {
    return fd_;
  }
  bool valid() const { return fd_ != kNoSocket; }

  // Bounds every later blocking call: each connect, send and one-byte receive.
  bool set_timeout(double seconds) {
#ifdef _WIN32
    // Winsock takes whole milliseconds.
    DWORD ms = static_cast<DWORD>(seconds * 1000.0);
    if (ms == 0) ms = 1;
    auto option = reinterpret_cast<const char*>(&ms);
    return ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, option, sizeof ms) == 0 &&
           ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, option, sizeof ms) == 0;
#else
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(seconds);
    tv.tv_usec = static_cast<suseconds_t>((seconds - static_cast<double>(tv.tv_sec)) * 1e6);
    // A zero timeout would mean no limit, so it is raised to one microsecond; 1.5 seconds becomes
    // 1 s and 500000 µs.
    if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1;
    return ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0 &&
           ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
#endif
  }

 private:
  SocketHandle fd_;
};

bool connect_to(const Socket& socket, const std::string& address) {
  sockaddr_un target{};
  target.sun_family = AF_UNIX;
  // The zero-initialized sun_path must keep a terminating zero, so an address that would fill it
  // is refused.
  if (address.size() >= sizeof target.sun_path) return false;
  std::memcpy(target.sun_path, address.data(), address.size());
  int result;
  do {
    result = ::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&target), sizeof target);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

bool send_all(const Socket& socket, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // Loops because a stream send may accept fewer bytes than offered; a zero or failed send,
    // including a timeout, ends with false.
    auto n = ::send(socket.fd(), bytes.data() + sent, static_cast<int>(bytes.size() - sent), kSendFlags);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// One byte at a time, so that nothing beyond the line feed is consumed.
bool read_line(const Socket& socket, std::string& line) {
  for (;;) {
    char byte;
    auto n = ::recv(socket.fd(), &byte, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // End of stream counts as a complete line, so a reply without a line feed is still returned
    // and left to the JSON parse.
    if (n == 0 || byte == '\n') return true;
    line += byte;
  }
}

// Accepts surrounding whitespace, one optional sign and at least one digit: " 2500 " gives 2500,
// while "2.5", "12ms", "-" and out-of-range values give none.
std::optional<long long> parse_decimal(const std::string& text) {
  std::string digits = text;
  size_t first = digits.find_first_not_of(" \t\n\r\f\v");
  size_t last = digits.find_last_not_of(" \t\n\r\f\v");
  if (first == std::string::npos) return std::nullopt;
  digits = digits.substr(first, last - first + 1);
  size_t start = (digits[0] == '+' || digits[0] == '-') ? 1 : 0;
  if (start == digits.size()) return std::nullopt;
  for (size_t i = start; i < digits.size(); ++i) {
    if (digits[i] < '0' || digits[i] > '9') return std::nullopt;
  }
  errno = 0;
  long long value = std::strtoll(digits.c_str(), nullptr, 10);
  if (errno == ERANGE) return std::nullopt;
  return value;
}

}  // namespace

std::string encode_request_line(const nlohmann::ordered_json& request) {
  return request.dump(-1, ' ', true) + "\n";
}

double _broker_response_timeout_seconds(const nlohmann::ordered_json& request) {
  const auto& config = state().config;
  auto text_of = [&](const char* key) -> std::string {
    auto found = request.find(key);
    return found != request.end() && found->is_string() ? found->get<std::string>() : "";
  };
  // Only a read request for the configured file-token command may wait longer; a missing or
  // non-string key keeps the default.
  if (text_of("command") != config.file_token_command || text_of("operation") != "read")
    return kDefaultTimeoutSeconds;
  auto configured = env_value("KORVANTIS_SANDBOX_BROKER_READ_TIMEOUT_MS");
  if (!configured) return kDefaultTimeoutSeconds;
  auto millis = parse_decimal(*configured);
  if (!millis || *millis <= 0) return kDefaultTimeoutSeconds;
  // For example "2500" gives 2.5 seconds; "0", "-1" or "abc" fall back to 5.
  return static_cast<double>(*millis) / 1000.0;
}

std::optional<nlohmann::json> _broker_send_request(const nlohmann::ordered_json& request) {
  const auto& address = state().config.broker_address;
  if (!address) return std::nullopt;
  std::string line;
  try {
    std::string payload = encode_request_line(request);
    Socket socket;
    if (!socket.valid() || !socket.set_timeout(kDefaultTimeoutSeconds)) return std::nullopt;
    if (!connect_to(socket, *address) || !send_all(socket, payload)) return std::nullopt;
    // Switched only after the request is fully sent, so a long read wait never lengthens the
    // connect or the send.
    if (!socket.set_timeout(_broker_response_timeout_seconds(request))) return std::nullopt;
    if (!read_line(socket, line)) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // Invalid UTF-8 is replaced before parsing, and parsing without exceptions marks malformed text
  // as discarded instead of throwing.
  auto response = nlohmann::json::parse(utf8_with_replacement(line), nullptr, false);
  if (response.is_discarded() || !response.is_object()) return std::nullopt;
  return response;
}

}  // namespace guard
