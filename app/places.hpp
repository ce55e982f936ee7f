// Where the program finds its own read-only files: the web directory and the window icon.
#pragma once

#include <optional>
#include <string>

namespace qelvan {

//! The application directory and, for an installed program only, the resource directory.
struct ResourcePlaces {
  std::string application_dir;
  std::optional<std::string> resource_dir;
};

//! Installed program: the executable's folder holds `web` and is both directories.
//! Development checkout: the project folder is the application directory; no resource directory.
ResourcePlaces resource_places();

//! `web` in the application directory when it exists, else in the resource directory, else in
//! the working directory (the last two taken without checking).
std::string locate_web_dir(const ResourcePlaces& places);

//! Returns when `web_dir` is a directory; otherwise throws, so start-up stops before the
//! server runs instead of serving a page that cannot exist.
void require_web_dir(const std::string& web_dir);

//! The window icon: icon.ico in the base, then in its `build` folder; nothing when neither exists.
std::optional<std::string> _icon_file(const ResourcePlaces& places);

}  // namespace qelvan
