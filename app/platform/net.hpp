// Loopback TCP helpers of the start-up sequence.
#pragma once

#include <chrono>

namespace qelvan {

//! A TCP port free on 127.0.0.1 at the moment of the call (assigned by the system to port 0).
int find_free_port();
//! One connection attempt to 127.0.0.1:`port` within `timeout`; true when it was accepted.
bool try_connect(int port, std::chrono::milliseconds timeout);
//! Connects again and again until the port accepts or `attempts` × 0.2 s have passed.
bool wait_until_ready(int port, int attempts = 50);

}  // namespace qelvan
