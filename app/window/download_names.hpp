// Where the desktop window saves a download: the user's download folder and a file name there
// that does not overwrite anything the user already has.
#pragma once

#include <optional>
#include <string>

namespace qelvan {

//! The download folder: `configured` (what `xdg-user-dir DOWNLOAD` reports) unless it is empty
//! or just the home folder (the value when none is configured), else `<home>/Downloads`.
std::string download_folder(const std::optional<std::string>& configured, const std::string& home);

//! A plain file name from a name the page suggested: its last path component, with control
//! and bidirectional formatting characters removed and "_" in front of a name Windows
//! reserves for a device ("_CON.txt"); "下载文件" when nothing usable is left ("", ".", "..").
std::string safe_download_name(const std::string& suggested);

//! `folder/name` when nothing exists there, else `folder/stem (1).ext`, `(2)`, … — the first
//! that does not exist.
std::string unique_download_path(const std::string& folder, const std::string& name);

}  // namespace qelvan
