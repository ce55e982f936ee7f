// Entry point: the safe-delete guard first, then the application's start-up sequence.
#include "app/main.hpp"
#include "guard/startup.hpp"

int main() {
  guard::start();
  return qelvan::main_sequence();
}
