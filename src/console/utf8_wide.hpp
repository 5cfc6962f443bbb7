// Windows: a wide (UTF-16) string the system gives, as the UTF-8 the
// program's strings and paths are. The narrow forms Windows offers are in
// the code page of the moment, which has no letters for most names, and
// its messages come in that code page too (CP1251 on a Russian Windows):
// they are taken wide here and turned into UTF-8.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <cwchar>
#include <string>

inline std::string utf8_from_wide(const wchar_t* wide, int length = -1) {
  if (length == 0) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string text(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, length, text.data(), n, nullptr, nullptr);
  if (length < 0) text.pop_back();  // the terminating zero
  return text;
}

// The system's words as a reason after "...: ": no line break or full stop
// at the end, as the C library's are.
inline std::string trimmed_reason(std::string words) {
  while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' ' || words.back() == '.'))
    words.pop_back();
  return words;
}

// The system's message for an error code of Windows (GetLastError,
// Winsock), in the user's language, as UTF-8. A code the system has no
// words for is given as its number.
inline std::string windows_message(unsigned long code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::string words = n > 0 && text ? trimmed_reason(utf8_from_wide(text, static_cast<int>(n))) : std::string();
  if (text) LocalFree(text);
  if (words.empty()) words = "ошибка Windows " + std::to_string(code);
  return words;
}

// The C runtime's words for an error number, as UTF-8.
inline std::string errno_message(int error) {
  const wchar_t* text = _wcserror(error);
  std::string words = text ? trimmed_reason(utf8_from_wide(text)) : std::string();
  if (words.empty()) words = "ошибка " + std::to_string(error);
  return words;
}
#endif
