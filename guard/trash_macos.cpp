// The macOS trash back-end, written over the platform layer's CoreServices calls.
#include <array>
#include <cerrno>
#include <cstdint>

#include "guard/failure.hpp"
#include "guard/paths.hpp"
#include "guard/platform.hpp"
#include "guard/trash_platform.hpp"

namespace guard {
namespace {

// Option values passed through to the platform layer's CoreServices calls: the path's last symlink
// is not followed, and the move uses default options.
constexpr std::uint32_t kDoNotFollowLeafSymlink = 1;  // kFSPathMakeRefDoNotFollowLeafSymlink
constexpr std::uint32_t kDefaultOptions = 0;          // kFSFileOperationDefaultOptions
// Opaque storage, aligned to 8, for the file reference that the platform layer fills in.
constexpr size_t kFsRefSize = 80;

Failure status_failure(std::int32_t status, const std::string& path) {
  // Any non-zero status becomes EIO, carrying the platform's text for that status.
  return Failure(EIO, utf8_with_replacement(platform().mac_status_comment(status)), path);
}

}  // namespace

void macos_trash(const std::string& path) {
  alignas(8) std::array<unsigned char, kFsRefSize> fsref{};
  std::int32_t status =
      platform().fs_path_make_ref_with_options(path.c_str(), kDoNotFollowLeafSymlink, fsref.data());
  // A path that cannot be turned into a reference stops before any move is attempted.
  if (status != 0) throw status_failure(status, path);
  status = platform().fs_move_object_to_trash_sync(fsref.data(), kDefaultOptions);
  if (status != 0) throw status_failure(status, path);
}

}  // namespace guard
