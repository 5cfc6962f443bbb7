// The classroom server's system calls on Windows. Paths and texts are UTF-8
// in the program and wide characters for Windows.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <knownfolders.h>

#include <cstdlib>
#include <stdexcept>

#include "classroom/edge/host.hpp"
#include "console/utf8_wide.hpp"

namespace classroom::host {
namespace {

namespace fs = std::filesystem;

std::wstring wide(const std::string& text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring w(n > 0 ? n : 0, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), w.data(), n);
  return w;
}

std::string utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string reason_of(DWORD code) { return windows_message(code); }

// One argument of a command line as CommandLineToArgvW and the C library
// read it back: quoted, with the backslashes before a quote doubled.
std::wstring quoted(const std::wstring& arg) {
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

fs::path folder_of_this_program() {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (n == 0) return {};
    if (n < name.size()) {
      name.resize(n);
      return fs::path(name).parent_path();
    }
    name.resize(name.size() * 2);
  }
}

// Makes `folder` when missing and writes a file into it: whether the class's
// files can be kept there (a folder under Program Files, a read-only share
// or a locked flash drive say so only when tried).
bool can_write_in(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder, ec)) return false;
  const fs::path probe = folder / L".modeltest-write-probe";
  const HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const char byte = 0;
  DWORD written = 0;
  const bool wrote = WriteFile(file, &byte, 1, &written, nullptr) && written == 1;
  CloseHandle(file);
  return wrote;
}

}  // namespace

std::vector<std::string> addresses_of(const std::string& listen) {
  if (listen != "0.0.0.0") return {listen};
  std::vector<std::string> found;
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  ULONG status = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 3 && status == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    status = GetAdaptersAddresses(AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                                  nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (status == NO_ERROR) {
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a; a = a->Next) {
      if (a->OperStatus != IfOperStatusUp || a->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
      for (IP_ADAPTER_UNICAST_ADDRESS* u = a->FirstUnicastAddress; u; u = u->Next) {
        if (!u->Address.lpSockaddr || u->Address.lpSockaddr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN];
        const auto* in = reinterpret_cast<const sockaddr_in*>(u->Address.lpSockaddr);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) && std::string(text).rfind("127.", 0) != 0)
          found.push_back(text);
      }
    }
  }
  if (found.empty()) found.push_back("127.0.0.1");
  return found;
}

// Windows has no limit of open files to raise for sockets.
void raise_file_limit() {}

// A closed pipe or socket is an error of the write on Windows, never a signal.
void ignore_broken_pipes() {}

bool open_in_browser(const std::string& url, std::string& why) {
  const std::wstring address = wide(url);
  const wchar_t* with = _wgetenv(L"MODELTEST_OPEN_WITH");
  if (with && *with) {
    std::wstring command = quoted(with) + L" " + quoted(address);
    STARTUPINFOW start{};
    start.cb = sizeof start;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(with, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &process)) {
      why = "cannot start MODELTEST_OPEN_WITH: " + reason_of(GetLastError());
      return false;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
  }
  // Greater than 32 is success; the smaller values are the reasons.
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result <= 32) {
    why = "no browser opened the page: " + reason_of(GetLastError() ? GetLastError() : static_cast<DWORD>(result));
    return false;
  }
  return true;
}

std::filesystem::path menu_class_folder() {
  const fs::path beside = folder_of_this_program();
  if (!beside.empty() && can_write_in(beside / L"класс")) return beside / L"класс";
  PWSTR documents = nullptr;
  const HRESULT got = SHGetKnownFolderPath(FOLDERID_Documents, KF_FLAG_CREATE, nullptr, &documents);
  fs::path there;
  if (SUCCEEDED(got) && documents) there = fs::path(documents) / L"modeltest" / L"класс";
  CoTaskMemFree(documents);
  if (there.empty())
    throw std::runtime_error("the folder " + utf8(beside / L"класс") +
                             " cannot be written and the Documents folder cannot be found");
  if (!can_write_in(there))
    throw std::runtime_error("neither " + utf8(beside / L"класс") + " nor " + utf8(there) + " can be written");
  return there;
}

}  // namespace classroom::host
