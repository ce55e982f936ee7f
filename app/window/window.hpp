// The native desktop window hosting the web view, and the fatal error box.
// One implementation file per platform (window_gtk.cpp on Linux).
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace spdlog {
class logger;
}

namespace qelvan {

//! Shows the window on `url` and returns once the user has closed it. When the window cannot
//! be shown it logs the failure, shows the error box and ends the process with status 1.
void open_window(const std::string& url, const std::string& title,
                 const std::shared_ptr<spdlog::logger>& logger);

//! Shows a blocking error box; writes "title: message" to standard error when no box can be
//! shown. Never fails.
void _show_error(const std::string& title, const std::string& message);

//! The five-line message of the error box for a window failure.
std::string window_failure_message(bool display_missing, const std::string& error);

}  // namespace qelvan
