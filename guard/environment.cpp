#include "guard/environment.hpp"

#include <cstdlib>
#include <cstring>
#ifdef _WIN32
#include "guard/wide_path.hpp"
#endif

namespace guard {

std::optional<std::string> env_value(const char* name) {
#ifdef _WIN32
  // The environment's UTF-16 form: the narrow one is in the ANSI code page.
  const wchar_t* wide = ::_wgetenv(win::widen(name).c_str());
  if (wide == nullptr || *wide == L'\0') return std::nullopt;
  return win::narrow(wide);
#endif
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

bool env_flag(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && std::strcmp(value, "1") == 0;
}

}  // namespace guard
