/*
 * Screens each accepted connection of the team listener, then serves it as HTTPS or answers it
 * with the pointer page. process_and_close_socket checks the allowed subnets and the per-address
 * cap before reading anything. It then peeks at the first byte to tell TLS from plain HTTP, and it
 * releases the slot and closes the socket itself. update replaces the TLS context and pointer page
 * under update_lock_, and each connection copies what it needs under the same lock once, so it
 * keeps a consistent pair.
 */
#include "app/api/http/network_server.hpp"

#include <openssl/err.h>

#include <algorithm>

#include "app/api/http/connection_limits.hpp"
#include "app/api/http/socket_io.hpp"
#include "app/api/http/tls_stream.hpp"

namespace qelvan::api {
namespace {

//! The first byte of every TLS connection: a handshake record.
constexpr unsigned char TLS_HANDSHAKE = 0x16;

std::string peer_of(socket_t sock) {
  DeadlineStream probe(sock);
  std::string ip;
  int port = 0;
  probe.get_remote_ip_and_port(ip, port);
  return ip;
}

//! Waits for bytes on `sock` until `deadline`, in slices, giving up as soon as `running` turns
//! false (the listener was switched off).
bool wait_readable(socket_t sock, DeadlineStream::Clock::time_point deadline,
                   const std::function<bool()>& running) {
  for (;;) {
    if (!running()) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - DeadlineStream::Clock::now())
                    .count();
    if (left <= 0) return false;
    // Slices of at most 100 ms keep running() checked; with 250 ms left, the polls last 100, 100
    // and 50 ms. An interrupted poll is retried, and a poll error ends the wait as false.
    int ready = socket_io::poll_one(sock, POLLIN, static_cast<int>(std::min<long long>(left, 100)));
    if (ready < 0 && socket_io::interrupted()) continue;
    if (ready != 0) return ready > 0;
  }
}

}  // namespace

void NetworkServer::update(TlsContext context, std::string pointer_answer) {
  std::lock_guard<std::mutex> guard(update_lock_);
  context_ = std::move(context);
  rules_.pointer_answer = std::move(pointer_answer);
}

bool NetworkServer::take_slot(const std::string& peer) {
  std::lock_guard<std::mutex> guard(slots_lock_);
  // operator[] starts an unknown peer at zero.
  int& held = slots_[peer];
  if (held >= rules_.max_per_address) return false;
  ++held;
  return true;
}

void NetworkServer::give_slot(const std::string& peer) {
  std::lock_guard<std::mutex> guard(slots_lock_);
  auto found = slots_.find(peer);
  // An entry is erased when its count reaches zero, so the map holds only peers with open
  // connections.
  if (found != slots_.end() && --found->second <= 0) slots_.erase(found);
}

bool NetworkServer::process_and_close_socket(socket_t sock) {
  std::string peer = peer_of(sock);
  // Decided before anything is read: a refused peer gets no TLS handshake to probe.
  if (!rules_.admits || !rules_.admits(peer)) {
    if (rules_.log_refusal) rules_.log_refusal(peer, "不在允许的网段内");
    socket_io::close_socket(sock);
    return false;
  }
  if (!take_slot(peer)) {
    if (rules_.log_refusal) rules_.log_refusal(peer, "同一地址的连接数已达上限");
    socket_io::close_socket(sock);
    return false;
  }
  bool ok = false;
  auto running = [this] { return svr_sock_ != INVALID_SOCKET; };
  socket_io::set_no_delay(sock);
  if (socket_io::set_non_blocking(sock)) {
    auto deadline = DeadlineStream::Clock::now() + HEADER_DEADLINE;
    unsigned char first = 0;
    // Peeking leaves the byte in the socket for the TLS handshake or the plain request read.
    if (wait_readable(sock, deadline, running) && socket_io::peek_byte(sock, first) > 0) {
      TlsContext context;
      std::string pointer;
      {
        std::lock_guard<std::mutex> guard(update_lock_);
        context = context_;
        if (first != TLS_HANDSHAKE) pointer = rules_.pointer_answer;
      }
      if (first == TLS_HANDSHAKE) {
        ok = serve_tls(sock, context);
      } else {
        answer_plain(sock, pointer);
      }
    }
  }
  give_slot(peer);
  close_gracefully(sock);
  return ok;
}

bool NetworkServer::serve_tls(socket_t sock, const TlsContext& context) {
  SSL* ssl = SSL_new(context.get());
  if (ssl == nullptr) return false;
  bool ok = false;
  SSL_set_fd(ssl, static_cast<int>(sock));
  auto running = [this] { return svr_sock_ != INVALID_SOCKET; };
  if (accept_tls(ssl, sock, DeadlineStream::Clock::now() + HEADER_DEADLINE, running)) {
    TlsStream stream(sock, ssl);
    ok = serve_requests(stream);
    // One close_notify, not waited on: the graceful close that follows drains the rest.
    SSL_shutdown(ssl);
  }
  // OpenSSL keeps its error queue per thread; clearing it keeps one connection's failure from
  // showing up in the next connection served by this worker.
  ERR_clear_error();
  SSL_free(ssl);
  return ok;
}

void NetworkServer::answer_plain(socket_t sock, const std::string& answer) {
  // The request is read up to its blank line (or 8 KiB, or the deadline) and never acted on.
  auto deadline = DeadlineStream::Clock::now() + IO_TIMEOUT;
  std::string head;
  char buffer[2048];
  auto running = [this] { return svr_sock_ != INVALID_SOCKET; };
  // The request is drained to its blank line so the answer follows it; the 8 KiB cap and the
  // deadline bound a client that never sends one.
  while (head.size() < 8192 && head.find("\r\n\r\n") == std::string::npos &&
         wait_readable(sock, deadline, running)) {
    long n = socket_io::receive(sock, buffer, sizeof buffer, true);
    if (n < 0 && (socket_io::interrupted() || socket_io::would_block())) continue;
    if (n <= 0) break;
    head.append(buffer, static_cast<size_t>(n));
  }
  size_t sent = 0;
  while (sent < answer.size()) {
    long n = socket_io::send_bytes(sock, answer.data() + sent, answer.size() - sent);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    // A full send buffer gets one wait of up to a second for room; any other failure, or a send of
    // zero bytes, ends the answer unsent.
    if (n < 0 && (socket_io::interrupted() || socket_io::would_block()) &&
        socket_io::poll_one(sock, POLLOUT, 1000) > 0) {
      continue;
    }
    break;
  }
}

}  // namespace qelvan::api
