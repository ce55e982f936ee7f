// How the process hands freed memory back to the system.
#pragma once

namespace qelvan {

//! Fixes the C library's thresholds so that memory freed after a large answer goes back to the
//! system (called once at start, before the server's threads). Without it glibc raises both
//! thresholds after the first large block it frees, and each thread's heap then keeps up to
//! twice that block at its top, which `malloc_trim` does not give back. Elsewhere: nothing.
void return_freed_memory_promptly();

}  // namespace qelvan
