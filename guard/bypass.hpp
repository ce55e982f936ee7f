// Bypass rules (deletions that stay native) and the bulk-replay set.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

namespace guard {

//! The temporary roots: the platform's standard temporary directory and, except on Windows,
//! /tmp and /private/tmp; existing directories only, never a file-system root, no repeats.
std::vector<std::string> _build_os_tmp_dirs();

//! Strictly below one of the temporary roots (`cmp` is a comparison form).
bool _is_under_os_tmp_dir(const std::string& cmp);

//! Inside a package installer's temporary backup directory: a component after "site-packages"
//! or "dist-packages" that starts with "~" or "accesstest_deleteme".
bool _is_installer_backup_dir(const std::string& cmp);

//! Inside the site directory of the supervising tool's managed environment while that
//! environment's own installer is the running program.
bool _is_managed_env_installer_path(const std::string& cmp);

//! True when any bypass rule applies to the absolute `path`.
bool _should_bypass_safe_delete(const std::string& path);

//! The comparison forms listed in KORVANTIS_SAFE_DELETE_BULK_REPLAY_FILE; empty on any trouble.
std::unordered_set<std::string> _load_bulk_replay_paths();

//! The absolute `path` is named by the bulk-replay set.
bool _was_deleted_before_bulk_replay(const std::string& path);

//! The managed environment's installer program: on Windows a final ".exe" is ignored on both
//! sides, so the program matches with or without it.
bool entry_program_is_installer(std::string entry, std::string expected, bool windows);

//! The components of an item's path relative to the managed environment lie inside its site
//! directory (lib/site-packages on Windows, lib/python*/site-packages or dist-packages
//! elsewhere), not the site directory itself.
bool inside_managed_site_dir(const std::vector<std::string>& relative, bool windows);

}  // namespace guard
