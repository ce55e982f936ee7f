// Running without a window: the process serves until the system asks it to stop (SIGTERM from
// systemd or kill, SIGINT from Ctrl+C; on Windows the console's close and Ctrl+C events).
#pragma once

namespace qelvan {

//! Holds the stop signals back from every thread started after this call, so that only
//! `wait_for_stop_signal` receives them. Call before any thread is started.
void hold_stop_signals();
//! Waits until a stop signal arrives; returns its name for the log.
const char* wait_for_stop_signal();

}  // namespace qelvan
