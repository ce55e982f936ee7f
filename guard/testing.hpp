// Test support: the guard's state is process-wide, so tests put it back between cases.
#pragma once

namespace guard::testing {

//! Restores the native file-primitive table and platform layer and forgets everything the
//! guard read or counted, as if the process had just started.
void reset();

}  // namespace guard::testing
