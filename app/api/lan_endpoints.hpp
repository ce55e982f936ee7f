// GET /api/lan: the team listener as administrators see it on the settings page.
#pragma once

#include "app/api/call.hpp"

namespace qelvan::api {

//! `enabled`, `running`, `port`, `urls`, `fingerprint`, `certificate` ("generated" or
//! "provided"), `certificateExpires`, `subnets`, `idleMinutes`, `error` and `sessions` (user,
//! display name, client address, since, last active; an institution's administrator sees the
//! sessions of the institution's own accounts only).
void lan_status(Call& call);

}  // namespace qelvan::api
