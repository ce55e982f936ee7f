/*
 * Serves the page: the vocabulary record and the files of the web directory. Paths go through
 * resolve_web_file, which yields nothing for a file it will not serve. A missing index.html is a
 * thrown error, while any other missing file is answered with a plain 404.
 */
#include "app/api/page_endpoints.hpp"

#include <httplib.h>

#include <stdexcept>

#include "app/api/http/static_files.hpp"
#include "app/platform/config.hpp"
#include "app/platform/files.hpp"
#include "app/rules/records.hpp"

namespace qelvan::api {
namespace {

void send_file(Call& call, const std::string& path) {
  call.res.status = 200;
  // The whole file is read into memory, and its type comes from the path.
  call.res.body = files::read_all(path);
  call.res.set_header("Content-Type", content_type_for(path));
}

}  // namespace

Json meta_record() {
  return {
      {"statuses", vocabulary_json(STATUSES)},
      {"types", vocabulary_json(TYPES)},
      {"payMethods", vocabulary_json(PAY_METHODS)},
      {"expenseTypes", vocabulary_json(EXPENSE_TYPES)},
      {"followWays", vocabulary_json(FOLLOW_WAYS)},
      {"roles", roles_json()},
      {"version", APP_VERSION},
  };
}

void meta(Call& call) {
  call.reply(meta_record());
}

void index(Call& call) {
  auto page = resolve_web_file(call.app.web_dir, "index.html");
  // Thrown rather than answered, since the page cannot work without it.
  if (!page) throw std::runtime_error("index.html is missing from " + call.app.web_dir);
  send_file(call, *page);
}

void static_file(Call& call) {
  auto file = resolve_web_file(call.app.web_dir, call.param(0));
  if (!file) {
    send_plain(call.res, 404, TEXT_NOT_FOUND);
    return;
  }
  send_file(call, *file);
}

}  // namespace qelvan::api
