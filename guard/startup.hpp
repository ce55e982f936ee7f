// Start-up of the safe-delete guard: the entry point calls this before any application code.
#pragma once

namespace guard {

//! Reads the guard's environment and, when a supervising session is set, installs the
//! wrappers over the file-primitive table. Without a session variable it changes nothing.
void start();

}  // namespace guard
