// Open endpoints: the vocabularies for the page, and the page's own files.
#pragma once

#include "app/api/call.hpp"

namespace qelvan::api {

//! The meta record: the five vocabularies, the roles and the version.
Json meta_record();

//! GET /api/meta — the meta record in the envelope.
void meta(Call& call);
//! GET / — index.html of the web directory.
void index(Call& call);
//! GET /static/{path} — a file of the web directory.
void static_file(Call& call);

}  // namespace qelvan::api
