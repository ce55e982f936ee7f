// The route table of the whole API: every endpoint, in the order of registration.
#pragma once

#include <vector>

#include "app/api/call.hpp"

namespace qelvan::api {

//! What the frame requires of a request body before the handler runs.
enum class BodyKind {
  none,    //!< any body is ignored
  object,  //!< a JSON object, parsed into `Call::body`
  upload,  //!< a JSON object whose `content` string stays in the request text
  //! a JSON object checked as it is read but not built: the handler reads `Call::body_text`
  //! (bodies that are large and whose parts are used one at a time, like a backup to import)
  object_text,
};

using Endpoint = void (*)(Call&);

struct Route {
  const char* method;
  //! Literal path; "{name}" is one path segment, "{name:path}" the rest of the path.
  const char* path;
  BodyKind body;
  Endpoint handler;
  //! Largest body in bytes this route accepts; 0 takes the cap of its body kind (`body_cap`).
  std::size_t max_body = 0;
};

//! Every route of the API in registration order.
const std::vector<Route>& route_table();

}  // namespace qelvan::api
