/*
 * Picks the trash back-end from the detected platform. macOS, Windows and freedesktop each have
 * their own function, and the call returns after that function.
 */
#include "guard/trash_platform.hpp"

#include "guard/platform.hpp"
#include "guard/trash_freedesktop.hpp"

namespace guard {

void _platform_trash(const std::string& path) {
  switch (platform().system) {
    case System::macos:
      macos_trash(path);
      return;
    case System::windows:
      windows_trash(path);
      return;
    case System::freedesktop:
      freedesktop_trash(path);
      return;
  }
}

}  // namespace guard
