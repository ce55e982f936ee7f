// Windows form: the file is created with a security descriptor whose DACL is protected (no
// entries inherited from the folder, which under C:\ or D:\ lets every signed-in user read) and
// holds one entry, full access for the current user's SID. Given at creation, so there is no
// moment at which another account could open the file.
#include <windows.h>

#include <aclapi.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "app/platform/owner_only_file.hpp"
#include "guard/file_primitives.hpp"
#include "guard/wide_path.hpp"

namespace qelvan {
namespace {

// The current user's SID, in `storage` (a TOKEN_USER); null with errno on failure.
PSID current_user_sid(std::vector<unsigned char>& storage) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    guard::win::fail_with_last_error();
    return nullptr;
  }
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  storage.assign(size, 0);
  bool read = size != 0 && ::GetTokenInformation(token, TokenUser, storage.data(), size, &size);
  DWORD code = ::GetLastError();
  ::CloseHandle(token);
  if (!read) {
    errno = guard::win::errno_for(code);
    return nullptr;
  }
  return reinterpret_cast<TOKEN_USER*>(storage.data())->User.Sid;
}

}  // namespace

int create_owner_only_file(const std::string& path) {
  std::vector<unsigned char> user_storage;
  PSID user = current_user_sid(user_storage);
  if (user == nullptr) return -1;

  const DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(user);
  std::vector<unsigned char> acl_storage(acl_size);
  ACL* acl = reinterpret_cast<ACL*>(acl_storage.data());
  SECURITY_DESCRIPTOR descriptor;
  if (!::InitializeAcl(acl, acl_size, ACL_REVISION) ||
      !::AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, user) ||
      !::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !::SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) ||
      !::SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    return guard::win::fail_with_last_error();
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
  // CREATE_NEW is O_EXCL: an existing file or link of that name is an error, never reused.
  HANDLE file = ::CreateFileW(guard::win::widen(path).c_str(), GENERIC_WRITE | WRITE_DAC, 0,
                              &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return guard::win::fail_with_last_error();
  // The protection is stated once more on the handle, the documented way to set a protected
  // DACL, before a byte is written.
  DWORD code = ::SetSecurityInfo(file, SE_FILE_OBJECT,
                                 DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                 nullptr, nullptr, acl, nullptr);
  if (code != ERROR_SUCCESS) {
    ::CloseHandle(file);
    guard::primitives().unlink(path.c_str());
    errno = guard::win::errno_for(code);
    return -1;
  }
  int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    int error = errno;
    ::CloseHandle(file);
    guard::primitives().unlink(path.c_str());
    errno = error;
  }
  return fd;
}

}  // namespace qelvan
