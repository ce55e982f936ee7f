// Characters that hide in a file name, and the device names Windows reserves.
#include <gtest/gtest.h>

#include <string>

#include "app/formats/file_names.hpp"

namespace qelvan {
namespace {

TEST(HiddenNameCharacters, EachClassAndItsEdges) {
  // Each hidden range is checked at its first and last code point and at the code point just
  // outside it. The lone hidden point 0x061C is checked with both of its neighbours.
  const std::pair<char32_t, bool> cases[] = {
      {0x00, true},    {0x0A, true},    {0x1F, true},    {0x20, false},   {0x7E, false},
      {0x7F, true},    {0x80, true},    {0x9F, true},    {0xA0, false},   {0x061B, false},
      {0x061C, true},  {0x061D, false}, {0x200D, false}, {0x200E, true},  {0x200F, true},
      {0x2010, false}, {0x2029, false}, {0x202A, true},  {0x202E, true},  {0x202F, false},
      {0x2065, false}, {0x2066, true},  {0x2069, true},  {0x206A, false}, {0x6848, false},
  };
  for (const auto& [cp, hidden] : cases) {
    EXPECT_EQ(is_hidden_name_character(cp), hidden) << std::hex << static_cast<unsigned>(cp);
  }
}

TEST(HiddenNameCharacters, FoundAndRemovedInUtf8Text) {
  const std::pair<std::string, std::string> cases[] = {
      {"起诉状.pdf", "起诉状.pdf"},
      {"a\u202Egnp.exe", "agnp.exe"},
      {"\u2067报告\u2069.docx", "报告.docx"},
      {"line\r\nbreak.txt", "linebreak.txt"},
      {"c1\u0085\u009B.txt", "c1.txt"},
      {"\xFF\xFE.bin", "\xFF\xFE.bin"},  // bytes that are not UTF-8 are no control
  };
  for (const auto& [given, cleaned] : cases) {
    EXPECT_EQ(has_hidden_characters(given), given != cleaned) << given;
    EXPECT_EQ(without_hidden_characters(given), cleaned) << given;
  }
}

TEST(ReservedDeviceNames, AnyCaseAnyExtensionTrailingDotsAndSpaces) {
  // Matching ignores case, any extension, and trailing dots or spaces. unreserved_file_name puts
  // "_" in front of the whole name, unchanged otherwise.
  for (const char* name : {"CON", "con", "Prn.txt", "aux.tar.gz", "NUL", "nul.", "NUL...",
                           "AUX ", "con .txt", "COM1", "com9.log", "LPT1", "lpt9.txt.",
                           "Com5 . . "}) {
    EXPECT_TRUE(is_reserved_device_name(name)) << name;
    EXPECT_EQ(unreserved_file_name(name), "_" + std::string(name)) << name;
  }
  // Not devices: COM/LPT numbers outside 1–9, a fullwidth digit, a leading space or underscore, a
  // device name used as an extension, and longer words that start with a device name.
  for (const char* name : {"CONSOLE", "icon.png", "COM0", "COM10", "LPT", "LPT0.txt", "_CON",
                           " CON", "CON_1.txt", "a.CON", "auxiliary.txt", "", ".", "com１"}) {
    EXPECT_FALSE(is_reserved_device_name(name)) << name;
    EXPECT_EQ(unreserved_file_name(name), name) << name;
  }
}

TEST(WindowsFileNames, ForbiddenCharactersTrailingDotsAndDevicesBecomeUnderscores) {
  const std::pair<std::string, std::string> cases[] = {
      {"起诉状 v2.pdf", "起诉状 v2.pdf"},  // accepted as it is
      {"合同 \"最终\".txt", "合同 _最终_.txt"},
      {"a<b>c:d|e?f*g.txt", "a_b_c_d_e_f_g.txt"},
      {"a/b\\c", "a_b_c"},
      {"tab\there\x1F.txt", "tab_here_.txt"},
      {"ends with dots..", "ends with dots__"},
      {"ends with space ", "ends with space_"},
      {"mid.dle. ok", "mid.dle. ok"},
      {"CON.txt", "_CON.txt"},
      {"com1.", "com1_"},  // no device once the dot is gone
      {".", "_"},
      {"", "_"},
  };
  // Each forbidden character or control becomes exactly one underscore, and so does each trailing
  // dot or space. The device check runs on the result, which is why "com1." becomes "com1_" and
  // gets no prefix.
  for (const auto& [given, safe] : cases) EXPECT_EQ(windows_file_name(given), safe) << given;
}

}  // namespace
}  // namespace qelvan
