// Windows: the program's UTF-8 lines on a console window. A console shows
// the bytes a program writes in its own code page, and not every console
// keeps to the UTF-8 one a program asks for; the wide characters of
// WriteConsoleW it shows as they are. So a stream whose handle is a console
// is given a buffer that writes it that way; a stream sent to a file or a
// pipe keeps its bytes as they are (UTF-8, as on every system).
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>

#include "console/utf8_pieces.hpp"

namespace windows_console {

// Whether `handle` is a console (and not a file, a pipe or nothing).
inline bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return handle && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

// Writes UTF-8 to a console as wide characters, each piece as it comes (no
// buffer of its own to flush); the server's threads may write at once, so
// a piece is written whole under a lock, and the bytes of a character cut
// between two pieces wait for the rest.
class ConsoleBuffer : public std::streambuf {
 public:
  explicit ConsoleBuffer(HANDLE console) : console_(console) {}

 protected:
  std::streamsize xsputn(const char* text, std::streamsize size) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    waiting_.append(text, static_cast<std::size_t>(size));
    const std::size_t whole = whole_characters(waiting_.data(), waiting_.size());
    const bool written = write_wide(waiting_.data(), whole);
    waiting_.erase(0, whole);
    return written ? size : 0;
  }

  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
  }

 private:
  bool write_wide(const char* text, std::size_t size) {
    if (size == 0) return true;
    const int n = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(size), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(size), wide.data(), n);
    for (std::size_t at = 0; at < wide.size();) {
      DWORD done = 0;
      if (!WriteConsoleW(console_, wide.data() + at, static_cast<DWORD>(wide.size() - at), &done, nullptr) ||
          done == 0)
        return false;
      at += done;
    }
    return true;
  }

  HANDLE console_;
  std::mutex mutex_;
  std::string waiting_;  // the first bytes of a character cut short
};

// Gives `stream` a console buffer when `handle` is a console. The buffer
// lives to the end of the program: the stream is used (flushed) at exit,
// after every static object would have gone.
inline void write_wide_when_console(std::ostream& stream, HANDLE handle) {
  if (!is_console(handle)) return;
  stream.flush();
  stream.rdbuf(new ConsoleBuffer(handle));
}

// A windowed program has no console of its own: typed in cmd, the lines of
// the streams that are not sent elsewhere go to cmd's console. Started from
// the Explorer (no console to join), nothing changes; a stream sent to a
// file or a pipe keeps it.
inline void join_parent_console(std::ostream& out, std::ostream& err) {
  HANDLE out_handle = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE err_handle = GetStdHandle(STD_ERROR_HANDLE);
  const bool out_sent = out_handle && out_handle != INVALID_HANDLE_VALUE;
  const bool err_sent = err_handle && err_handle != INVALID_HANDLE_VALUE;
  if ((!out_sent || !err_sent) && AttachConsole(ATTACH_PARENT_PROCESS)) {
    const HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
    if (console != INVALID_HANDLE_VALUE) {
      if (!out_sent) out_handle = console;
      if (!err_sent) err_handle = console;
    }
  }
  write_wide_when_console(out, out_handle);
  write_wide_when_console(err, err_handle);
}

}  // namespace windows_console
#endif
