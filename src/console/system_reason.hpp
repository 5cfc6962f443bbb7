// The reason of an error code (std::error_code or Boost's) in UTF-8 on every
// system: on Windows the system's and the C runtime's words are taken wide
// and converted, since the narrow message is in the ANSI code page.
#pragma once

#include <string>
#include <string_view>

#include "console/utf8_wide.hpp"

template <class ErrorCode>
std::string system_reason(const ErrorCode& ec) {
#ifdef _WIN32
  const std::string_view category = ec.category().name();
  if (category == "system") return windows_message(static_cast<unsigned long>(ec.value()));
  if (category == "generic") return errno_message(ec.value());
#endif
  return ec.message();
}
