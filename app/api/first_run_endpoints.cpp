#include "app/api/first_run_endpoints.hpp"

#include <httplib.h>

#include "app/api/http/loopback_peer.hpp"
#include "app/store/seed.hpp"

namespace qelvan::api {

void first_run(Call& call) {
  Json payload = Json::object();
  // The path tells where the installation keeps its data: never to anything that reached us
  // over a network, whichever listener it came through.
  const RequestEnds ends{call.app.listener_address, call.req.local_addr, call.req.remote_addr};
  if (!call.network && from_this_machine(ends)) {
    if (auto file = pending_initial_password_file(*call.app.store, call.app.layout.root)) {
      payload["initialPasswordFile"] = *file;
    }
  }
  call.reply(std::move(payload));
}

}  // namespace qelvan::api
