// The team listener's server: HTTPS on the office network with the same routes as the
// loopback server. Before a byte of TLS it refuses a peer outside the allowed subnets and a
// peer address over its connection cap; plain HTTP on the port gets a short page pointing to
// the https address and is closed.
#pragma once

#include <openssl/ssl.h>

#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "app/api/http/connection_server.hpp"
#include "app/api/http/tls_context.hpp"

namespace qelvan::api {

//! Simultaneous connections one client address may hold (a browser opens about six per site).
inline constexpr int MAX_CONNECTIONS_PER_ADDRESS = 16;

class NetworkServer : public ConnectionServer {
 public:
  struct Rules {
    //! Whether a peer address may connect at all (the allowed subnets).
    std::function<bool(const std::string& peer)> admits;
    //! The whole answer (status line to body) for a plain-HTTP request.
    std::string pointer_answer;
    //! Logs a connection refused before TLS: the peer address and why, in Chinese.
    std::function<void(const std::string& peer, const std::string& reason)> log_refusal;
    int max_per_address = MAX_CONNECTIONS_PER_ADDRESS;
  };

  NetworkServer(TlsContext context, Rules rules)
      : context_(std::move(context)), rules_(std::move(rules)) {}

  //! Serves new connections with `context` and answers plain HTTP with `pointer_answer` (the
  //! machine's addresses changed); connections already open keep what they started with.
  void update(TlsContext context, std::string pointer_answer);

 protected:
  bool process_and_close_socket(socket_t sock) override;

 private:
  //! Counts a connection of `peer`; false (nothing counted) when it already holds the cap.
  bool take_slot(const std::string& peer);
  void give_slot(const std::string& peer);
  //! Reads what a plain-HTTP client sends of its request and answers with the pointer page.
  void answer_plain(socket_t sock, const std::string& answer);
  bool serve_tls(socket_t sock, const TlsContext& context);

  std::mutex update_lock_;
  TlsContext context_;
  Rules rules_;
  std::mutex slots_lock_;
  std::unordered_map<std::string, int> slots_;
};

}  // namespace qelvan::api
