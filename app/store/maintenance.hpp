// Database work of the maintenance endpoints that no single Store operation covers: clearing an
// institution's case data, and copying the database file as a backup.
#pragma once

#include <string>

namespace qelvan {

class Store;

//! Deletes every payment, follow-up, expense, attachment record and case of `tenant_id`, in
//! that order, in one transaction under the write lock. Users, the institution itself, the
//! audit trail and the settings stay.
void clear_tenant_data(Store& store, const std::string& tenant_id);

//! Copies the database file to `target` byte for byte, keeping its modification time. Under
//! the write lock, after a full checkpoint of the write-ahead log, so that the file holds every
//! committed transaction. The bytes are read through SQLite's own handle of the open file, so the
//! process never opens or closes a descriptor of the live database (which on POSIX would drop
//! SQLite's locks). A partly written copy is removed and the failure thrown.
void backup_database(Store& store, const std::string& target);

}  // namespace qelvan
