// Windows: the program's UTF-8 lines on a console window. A console shows
// the bytes a program writes in its own code page, and not every console
// keeps to the UTF-8 one a program asks for; the wide characters of
// WriteConsoleW it shows as they are. So a stream whose handle is a console
// is given a buffer that writes it that way; a stream sent to a file or a
// pipe keeps its bytes as they are (UTF-8, as on every system).
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <ostream>
#include <streambuf>
#include <string>

namespace windows_console {

// Whether `handle` is a console (and not a file, a pipe or nothing).
inline bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return handle && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

// How many of the `size` bytes at `text` make whole UTF-8 characters: a
// character cut by the end of the buffer waits for its other bytes.
inline std::size_t whole_characters(const char* text, std::size_t size) {
  std::size_t lead = size;
  for (std::size_t back = 0; back < 4 && lead > 0; ++back) {
    const auto byte = static_cast<unsigned char>(text[lead - 1]);
    if ((byte & 0xC0) != 0x80) {  // a character's first byte
      const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
      return length > back + 1 ? lead - 1 : size;
    }
    --lead;
  }
  return size;  // no first byte in reach: not UTF-8, written as it is
}

// Writes UTF-8 to a console as wide characters.
class ConsoleBuffer : public std::streambuf {
 public:
  explicit ConsoleBuffer(HANDLE console) : console_(console) { setp(bytes_, bytes_ + sizeof bytes_); }

 protected:
  int_type overflow(int_type c) override {
    if (!write_out()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }

  int sync() override { return write_out() ? 0 : -1; }

 private:
  // Writes the whole characters of the buffer; the bytes of a cut one stay
  // at its start.
  bool write_out() {
    const std::size_t held = static_cast<std::size_t>(pptr() - pbase());
    std::size_t whole = whole_characters(pbase(), held);
    if (whole == 0 && held == sizeof bytes_) whole = held;
    bool written = true;
    if (whole > 0) {
      const int n = MultiByteToWideChar(CP_UTF8, 0, pbase(), static_cast<int>(whole), nullptr, 0);
      std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
      if (n > 0) MultiByteToWideChar(CP_UTF8, 0, pbase(), static_cast<int>(whole), wide.data(), n);
      for (std::size_t at = 0; at < wide.size();) {
        DWORD done = 0;
        if (!WriteConsoleW(console_, wide.data() + at, static_cast<DWORD>(wide.size() - at), &done, nullptr) ||
            done == 0) {
          written = false;
          break;
        }
        at += done;
      }
    }
    const std::size_t left = held - whole;
    for (std::size_t i = 0; i < left; ++i) bytes_[i] = pbase()[whole + i];
    setp(bytes_, bytes_ + sizeof bytes_);
    pbump(static_cast<int>(left));
    return written;
  }

  HANDLE console_;
  char bytes_[1024];
};

// Gives `stream` a console buffer when `handle` is a console. The buffer
// lives to the end of the program: the stream is flushed at exit, after
// every static object of this file would have gone.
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
