// The trash order: how one item is disposed of once a deletion wrapper has decided to trash it.
#pragma once

#include <string>

namespace guard {

enum class BrokerDelete { ok, denied, unavailable };

//! Asks the broker to trash `path` when host operations are on. A host-operation failure is
//! passed on (thrown) unchanged.
BrokerDelete _try_broker_delete(const std::string& path, bool recursive, bool force);

//! Disposes of the absolute `path`: bulk-delete guard, broker, the Windows sandbox shortcut,
//! then the trash program or the platform back-end. Throws `guard::Failure` when the item could
//! not be moved to the trash; it is never destroyed instead.
void _try_trash(const std::string& path, bool recursive = false, bool force = false);

}  // namespace guard
