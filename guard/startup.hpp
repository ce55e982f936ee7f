// Start-up of the safe-delete guard: the entry point calls this before any application code.
#pragma once

namespace guard {

//! Reads the guard's environment and, when a supervising session is set, saves the table's
//! native entries and installs the wrappers over them. Without a session variable it changes,
//! reads and writes nothing. Later calls do nothing.
void start();

//! True when the guard started with a session and its wrappers are in place.
bool active();

}  // namespace guard
