// The platform trash back-ends and the choice among them.
#pragma once

#include <string>

namespace guard {

//! Moves the absolute `path` to the platform's trash; throws `guard::Failure` otherwise.
void _platform_trash(const std::string& path);

//! macOS body: FSPathMakeRefWithOptions then FSMoveObjectToTrashSync.
void macos_trash(const std::string& path);

//! Windows body: the short form of the path handed to SHFileOperationW.
void windows_trash(const std::string& path);

//! The short (8.3) form of an absolute Windows path, through the "\\?\" and "\\?\UNC" forms.
std::u16string _get_short_path(const std::u16string& path);

std::u16string utf8_to_utf16(const std::string& text);
std::string utf16_to_utf8(const std::u16string& text);

}  // namespace guard
