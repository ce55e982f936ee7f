// Whether a file is readable and writable by the current user alone, as the tests see it:
// mode 0600 on POSIX; on Windows a protected DACL with one entry, full access for the user's
// SID. Shared by the test programs that check a secret written by the program.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <windows.h>

#include <aclapi.h>
#endif

#include <memory>
#include <string>
#include <vector>

#ifdef _WIN32
#include "guard/wide_path.hpp"
#endif

namespace qelvan::testing {

#ifdef _WIN32
// Wine keeps no ACL on a file: every file reads back with the same default DACL, so the check
// below can only be made on Windows itself.
inline bool running_under_wine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Owner-only on Windows: the DACL read back from the file is protected (nothing inherited from
// the folder) and has exactly one entry, allowing full access to the current user's SID.
inline ::testing::AssertionResult owner_only(const std::string& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::wstring wide = guard::win::widen(path);
  DWORD code = ::GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                       nullptr, nullptr, &dacl, nullptr, &descriptor);
  if (code != ERROR_SUCCESS) return ::testing::AssertionFailure() << "GetNamedSecurityInfoW: " << code;
  std::unique_ptr<void, decltype(&::LocalFree)> held(descriptor, &::LocalFree);

  HANDLE token = nullptr;
  ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  bool have_user = ::GetTokenInformation(token, TokenUser, user.data(), size, &size);
  ::CloseHandle(token);
  if (!have_user) return ::testing::AssertionFailure() << "the current user's SID is unknown";
  PSID me = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;

  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ::GetSecurityDescriptorControl(descriptor, &control, &revision);
  if ((control & SE_DACL_PROTECTED) == 0) {
    return ::testing::AssertionFailure() << "the DACL is not protected: the folder's entries apply";
  }
  if (dacl == nullptr) return ::testing::AssertionFailure() << "no DACL: everybody has access";
  if (dacl->AceCount != 1) return ::testing::AssertionFailure() << dacl->AceCount << " entries";
  void* entry = nullptr;
  ::GetAce(dacl, 0, &entry);
  auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
  if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE ||
      !::EqualSid(reinterpret_cast<PSID>(&allowed->SidStart), me)) {
    return ::testing::AssertionFailure() << "the one entry is not an allowance for this user";
  }
  if ((allowed->Mask & (FILE_GENERIC_READ | FILE_GENERIC_WRITE)) !=
      (FILE_GENERIC_READ | FILE_GENERIC_WRITE)) {
    return ::testing::AssertionFailure() << "the user cannot read and write it: " << allowed->Mask;
  }
  return ::testing::AssertionSuccess();
}
#else
inline ::testing::AssertionResult owner_only(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return ::testing::AssertionFailure() << "no file " << path;
  if ((info.st_mode & 0777) != 0600) {
    return ::testing::AssertionFailure() << "mode " << std::oct << (info.st_mode & 0777);
  }
  return ::testing::AssertionSuccess();
}
#endif

}  // namespace qelvan::testing
