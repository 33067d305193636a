#pragma once
// UTF-8 <-> UTF-16. Invalid input never throws: bad UTF-8 sequences and lone
// surrogates become U+FFFD.
#include <string>
#include <string_view>

namespace qm {

std::u16string toU16(std::string_view s);
std::string fromU16(std::u16string_view s);
// Replaces every invalid UTF-8 sequence by U+FFFD.
std::string validUtf8(std::string_view s);
// ASCII lower case (paths and host names; other bytes unchanged).
std::string asciiLower(std::string_view s);
bool iequalsAscii(std::string_view a, std::string_view b);
// The longest prefix of s of at most limit bytes that does not end inside a
// UTF-8 sequence (a body read up to a limit may cut a character in two).
std::string_view cutUtf8(std::string_view s, size_t limit);

#ifdef _WIN32
// wchar_t is UTF-16 on Windows: the conversions Win32 calls take.
inline std::wstring wide(std::string_view s) {
  std::u16string u = toU16(s);
  return std::wstring(u.begin(), u.end());
}
inline std::string narrow(std::wstring_view w) {
  return fromU16(std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size()));
}
#endif

}  // namespace qm
