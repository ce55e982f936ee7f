// Running without a window: the process serves until the system asks it to stop (SIGTERM from
// systemd or kill, SIGINT from Ctrl+C; on Windows the console's close and Ctrl+C events).
#pragma once

namespace qelvan {

//! From now on a stop signal no longer ends the process at once: it is kept for
//! `wait_for_stop_signal`. Call early, before the server starts.
void hold_stop_signals();
//! Waits until a stop signal arrives; returns its name for the log.
const char* wait_for_stop_signal();

}  // namespace qelvan
