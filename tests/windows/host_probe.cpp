// The classroom server's system layer on Windows, called as the server
// calls it, for the Wine tests (wine_class_host.py):
//   modeltest-host-probe folder        prints menu_class_folder()
//   modeltest-host-probe open URL      open_in_browser(URL): "opened" or the reason
//   modeltest-host-probe addresses     addresses_of("0.0.0.0"), one a line
//   modeltest-host-probe menu          enters the desktop program's --menu
//                                      folder as it does and prints the
//                                      current folder then
//   modeltest-host-probe ARG...        (any other start, as MODELTEST_OPEN_WITH's
//                                      program) appends its arguments, one a
//                                      line, to the file MODELTEST_PROBE_RECORD
// Lines are UTF-8; status 1 with the reason on stderr when a call failed.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "classroom/edge/host.hpp"
#include "start_folder.hpp"

namespace {

std::string utf8(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

int main() {
  SetConsoleOutputCP(CP_UTF8);
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(utf8(wide[i]));
  try {
    if (args.size() == 1 && args[0] == "folder") {
      const std::u8string folder = classroom::host::menu_class_folder().u8string();
      std::printf("%s\n", std::string(folder.begin(), folder.end()).c_str());
      return 0;
    }
    if (args.size() == 2 && args[0] == "open") {
      std::string why;
      if (!classroom::host::open_in_browser(args[1], why)) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
      }
      std::printf("opened\n");
      return 0;
    }
    if (args.size() == 1 && args[0] == "menu") {
      if (const auto status = start_folder::enter({"--menu"}, start_folder::home_folder(), std::cerr))
        return *status;
      wchar_t current[MAX_PATH];
      const DWORD n = GetCurrentDirectoryW(MAX_PATH, current);
      if (n == 0 || n >= MAX_PATH) return 1;
      std::printf("%s\n", utf8(current).c_str());
      return 0;
    }
    if (args.size() == 1 && args[0] == "addresses") {
      for (const std::string& a : classroom::host::addresses_of("0.0.0.0")) std::printf("%s\n", a.c_str());
      return 0;
    }
    const wchar_t* record = _wgetenv(L"MODELTEST_PROBE_RECORD");
    FILE* out = record ? _wfopen(record, L"ab") : nullptr;
    if (!out) {
      std::fprintf(stderr, "no MODELTEST_PROBE_RECORD to write to\n");
      return 1;
    }
    std::string text = "started\n";
    for (const std::string& a : args) text += a + "\n";
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
    return 0;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
    return 1;
  }
}
