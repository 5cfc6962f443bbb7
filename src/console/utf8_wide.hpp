// Windows: a wide (UTF-16) string the system gives, as the UTF-8 the
// program's strings and paths are. The narrow forms Windows offers are in
// the code page of the moment, which has no letters for most names.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <string>

inline std::string utf8_from_wide(const wchar_t* wide) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  std::string text(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), n, nullptr, nullptr);
  return text;
}
#endif
