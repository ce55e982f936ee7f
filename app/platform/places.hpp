// Where the program finds its own read-only files: the web directory and the window icon.
//
// Nothing here is fixed at build time: every place is derived from the running executable, so
// an installed program works under any prefix and a build tree finds its checkout on its own.
#pragma once

#include <optional>
#include <string>

namespace qelvan {

//! The application directory and, for an installed program only, the resource directory.
struct ResourcePlaces {
  std::string application_dir;
  std::optional<std::string> resource_dir;
};

//! The places for the executable in `exe_dir`, first match wins:
//! 1. installed under a prefix: `<exe_dir>/../share/qelvan` holds `web`; it is both directories;
//! 2. resources beside the executable: `<exe_dir>/web` exists; the executable's folder is both;
//! 3. a build tree: `<exe_dir>/CMakeCache.txt` names the checkout, which is the application
//!    directory, with no resource directory;
//! 4. otherwise the executable's folder is the application directory, with no resource directory.
ResourcePlaces resource_places_for(const std::string& exe_dir);

//! `resource_places_for` the running executable's folder.
ResourcePlaces resource_places();

//! `web` in the application directory when it exists, else in the resource directory, else in
//! the working directory (the last two taken without checking).
std::string locate_web_dir(const ResourcePlaces& places);

//! Returns when `web_dir` is a directory; otherwise throws, so start-up stops before the
//! server runs instead of serving a page that cannot exist.
void require_web_dir(const std::string& web_dir);

//! The window icon: icon.ico in the base (the resource directory when there is one, else the
//! application directory), then in the base's `build` folder; nothing when neither exists.
std::optional<std::string> _icon_file(const ResourcePlaces& places);

}  // namespace qelvan
