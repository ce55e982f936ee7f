/*
 * POSIX form: opens exclusively with mode 0600, so an existing file is never reused.
 */
#include "app/platform/owner_only_file.hpp"

#include <fcntl.h>

#include "guard/file_primitives.hpp"

namespace qelvan {

int create_owner_only_file(const std::string& path) {
  return guard::primitives().open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
}

}  // namespace qelvan
