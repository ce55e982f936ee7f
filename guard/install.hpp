// Installation of the guard's wrappers over the file-primitive table.
#pragma once

namespace guard {

//! Replaces table entries by the wrappers the start-up configuration calls for, in this order:
//! opens, host operations, deletions.
void install_wrappers();

}  // namespace guard
