// The start-up sequence: data directory, database, log, API, server thread, readiness, window.
#pragma once

#include <memory>
#include <string>

#include "app/config.hpp"
#include "app/seed.hpp"
#include "app/store/store.hpp"

namespace qelvan {


//! Runs the whole sequence; returns 0 once the window has been closed.
int main_sequence();
//! The data directory with its layout and database, prepared for the API.
struct PreparedData {
  Layout layout;
  //! The store (and connection) that prepared the database, for the API to take over.
  std::unique_ptr<Store> store;
  //! What the first-run seeding did; its audit row is still to be written (record_bootstrap).
  BootstrapResult seeded;
};

//! Resolves the data directory, ensures the layout, prepares the database and first-run data.
PreparedData prepare_data();

}  // namespace qelvan
