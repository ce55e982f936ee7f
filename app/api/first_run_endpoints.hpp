// What the sign-in page of a fresh installation needs before anybody can sign in.
#pragma once

#include "app/api/call.hpp"

namespace qelvan::api {

//! GET /api/first-run — no guard. `initialPasswordFile`, the native path of the generated
//! initial-password file, only while a seeded account still has to change that password and
//! only to a request from this machine on the loopback listener; otherwise no member.
void first_run(Call& call);

}  // namespace qelvan::api
