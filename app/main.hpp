// The start-up sequence: data directory, database, log, API, server thread, readiness, window.
#pragma once

#include "app/platform/config.hpp"

namespace qelvan {

//! Runs the whole sequence; returns 0 once the window has been closed.
int main_sequence();
//! Resolves the data directory, ensures the layout, prepares the database and first-run data.
//! `first_run_notice` receives the line telling where a generated initial password is kept.
Layout build_layout(std::string* first_run_notice = nullptr);

}  // namespace qelvan
