#include "app/platform/stop_signal.hpp"

#include <windows.h>

namespace qelvan {
namespace {

HANDLE stop_event = nullptr;
const char* stop_name = "CTRL_C_EVENT";

BOOL WINAPI on_console_event(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT: stop_name = "CTRL_C_EVENT"; break;
    case CTRL_BREAK_EVENT: stop_name = "CTRL_BREAK_EVENT"; break;
    case CTRL_CLOSE_EVENT: stop_name = "CTRL_CLOSE_EVENT"; break;
    case CTRL_SHUTDOWN_EVENT: stop_name = "CTRL_SHUTDOWN_EVENT"; break;
    default: return FALSE;
  }
  SetEvent(stop_event);
  // The handler returning lets the process go on until the main thread has stopped cleanly;
  // for a close or shutdown event Windows allows it a few seconds.
  return TRUE;
}

}  // namespace

void hold_stop_signals() {
  if (stop_event == nullptr) stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

const char* wait_for_stop_signal() {
  if (stop_event == nullptr) hold_stop_signals();
  WaitForSingleObject(stop_event, INFINITE);
  return stop_name;
}

}  // namespace qelvan
