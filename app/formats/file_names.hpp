// File names that read as what they are: the characters that hide in a name or turn part of
// it around ("a\u202Egnp.exe" shows as "aexe.png"), and the names Windows keeps for devices,
// which open a device instead of a file there. Used where an uploaded name is taken and where
// a name becomes a file on disk or a saved download.
#pragma once

#include <string>
#include <string_view>

namespace qelvan {

//! True for a character that shows nothing or changes how the rest of a name reads: the C0
//! controls, DEL, the C1 controls and the bidirectional formatting characters (U+061C,
//! U+200E, U+200F, U+202A–U+202E, U+2066–U+2069).
bool is_hidden_name_character(char32_t code_point);

//! True when `name` holds such a character. Bytes that are not UTF-8 are taken one by one.
bool has_hidden_characters(std::string_view name);

//! `name` without those characters.
std::string without_hidden_characters(std::string_view name);

//! True when Windows reserves `name` for a device: CON, PRN, AUX, NUL, COM1–COM9 or
//! LPT1–LPT9 in any letter case, with any extension, trailing dots and spaces ignored
//! ("aux.txt", "Con .log", "NUL...", "lpt3.tar.gz").
bool is_reserved_device_name(std::string_view name);

//! `name` with "_" in front when Windows reserves it ("_CON.txt"); any other name as it is.
std::string unreserved_file_name(std::string_view name);

//! `name` as a file name Windows accepts: each character it forbids in a name (< > : " / \ | ?
//! * and the C0 controls) and each dot or space at the end (which Windows drops, so the file
//! would get another name than asked for) becomes "_", and a name it reserves for a device gets
//! "_" in front. A name Windows accepts comes back as it is; an empty name as "_".
std::string windows_file_name(std::string_view name);

}  // namespace qelvan
