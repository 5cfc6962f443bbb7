// The file store's calls on Windows, straight to the system (no C library
// text mode: every byte is written as it is, so a record's CR LF stays one
// CR LF). Paths are UTF-8 in the program and wide characters for Windows;
// the system's reasons are turned into the error numbers the rest of the
// program knows.
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "console/utf8_wide.hpp"
#include "results/file_system.hpp"

namespace results::files {
namespace {

HANDLE handle_of(Handle file) { return reinterpret_cast<HANDLE>(file); }

std::wstring wide(const std::string& path) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
  std::wstring w(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, w.data(), n);
  return w;
}

int error_number(DWORD code) {
  switch (code) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_NETWORK_ACCESS_DENIED:
      return EACCES;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
      return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    default:  // a disk that is not ready, is faulty or was taken out
      return EIO;
  }
}

int last_error() { return error_number(GetLastError()); }

bool is_folder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Whether `path` lies on a volume that cannot be written (a CD, a flash
// drive locked against writing, a read-only share), which Windows often
// reports only as access denied.
bool on_read_only_volume(const std::wstring& path) {
  wchar_t root[MAX_PATH + 1];
  DWORD flags = 0;
  return GetVolumePathNameW(path.c_str(), root, MAX_PATH + 1) &&
         GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
         (flags & FILE_READ_ONLY_VOLUME);
}

int refusal(DWORD code, const std::wstring& path) {
  if (code != ERROR_ACCESS_DENIED) return error_number(code);
  // Windows refuses to open a folder as a file without saying why.
  if (is_folder(path)) return EISDIR;
  return on_read_only_volume(path) ? EROFS : EACCES;
}

// Others may read and write the log meanwhile, as on other systems: the
// lock, not the sharing, keeps a second copy of the program out.
Handle open_file(const std::string& path, DWORD access, DWORD disposition, int& error) {
  const std::wstring name = wide(path);
  const HANDLE h = CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = refusal(GetLastError(), name);
    return no_file;
  }
  return reinterpret_cast<Handle>(h);
}

bool is_disk_file(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
         !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool move_to(HANDLE h, long long offset, DWORD from, long long* now) {
  LARGE_INTEGER distance{};
  distance.QuadPart = offset;
  LARGE_INTEGER at{};
  if (!SetFilePointerEx(h, distance, &at, from)) return false;
  if (now) *now = at.QuadPart;
  return true;
}

// The lock is taken on one byte far beyond any log's end: Windows' locks
// keep every other handle out of the bytes they cover, this program's own
// handles too, and the records must stay free to write and read.
constexpr DWORD lock_offset_high = 0x40000000;

}  // namespace

const char separator = '\\';
bool is_separator(char c) { return c == '\\' || c == '/'; }

Handle open_log(const std::string& path, int& error) {
  return open_file(path, GENERIC_WRITE, OPEN_ALWAYS, error);
}

bool lock(Handle file, Lock& result, int& error) {
  if (!is_disk_file(handle_of(file))) {
    result = Lock::no_locks;
    return true;
  }
  OVERLAPPED at{};
  at.OffsetHigh = lock_offset_high;
  if (LockFileEx(handle_of(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    result = Lock::held;
    return true;
  }
  switch (const DWORD code = GetLastError()) {
    case ERROR_LOCK_VIOLATION:
    case ERROR_SHARING_VIOLATION:
      result = Lock::taken;
      return true;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
    case ERROR_CALL_NOT_IMPLEMENTED:
      result = Lock::no_locks;
      return true;
    default:
      error = error_number(code);
      return false;
  }
}

bool size_of(Handle file, bool& disk_file, long long& size, int& error) {
  disk_file = is_disk_file(handle_of(file));
  size = 0;
  if (!disk_file) return true;
  LARGE_INTEGER bytes{};
  if (!GetFileSizeEx(handle_of(file), &bytes)) {
    error = last_error();
    return false;
  }
  size = bytes.QuadPart;
  return true;
}

bool sync(Handle file, int& error) {
  if (FlushFileBuffers(handle_of(file))) return true;
  const DWORD code = GetLastError();
  // A console or a device: nothing is kept to be flushed.
  if (code == ERROR_INVALID_HANDLE || code == ERROR_INVALID_FUNCTION) return true;
  error = error_number(code);
  return false;
}

// A folder has no flush of its own on Windows: its entries are written
// with the file they name (a file's flush takes its entry along on NTFS),
// and a new name is given with MOVEFILE_WRITE_THROUGH (see rename).
bool sync_folder(const std::string&, int&) { return true; }

bool truncate(Handle file, long long size, int& error) {
  if (move_to(handle_of(file), size, FILE_BEGIN, nullptr) && SetEndOfFile(handle_of(file))) return true;
  error = last_error();
  return false;
}

Handle open_existing(const std::string& path, int& error) {
  return open_file(path, GENERIC_WRITE, OPEN_EXISTING, error);
}

Handle create(const std::string& path, int& error) { return open_file(path, GENERIC_WRITE, CREATE_ALWAYS, error); }

bool write_all(Handle file, const std::string& bytes, int& error) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD n = 0;
    if (!WriteFile(handle_of(file), bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &n, nullptr)) {
      error = last_error();
      return false;
    }
    done += n;
  }
  return true;
}

long long seek_end(Handle file) {
  long long at = -1;
  return move_to(handle_of(file), 0, FILE_END, &at) ? at : -1;
}

long long position(Handle file) {
  long long at = -1;
  return move_to(handle_of(file), 0, FILE_CURRENT, &at) ? at : -1;
}

bool close(Handle file, int& error) {
  if (CloseHandle(handle_of(file))) return true;
  error = last_error();
  return false;
}

void close_quietly(Handle file) { CloseHandle(handle_of(file)); }

bool read_whole_file(const std::string& path, std::string& bytes, int& error) {
  const Handle file = open_file(path, GENERIC_READ, OPEN_EXISTING, error);
  if (file == no_file) return false;
  char buffer[4096];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(handle_of(file), buffer, sizeof buffer, &n, nullptr)) {
      error = last_error();
      close_quietly(file);
      return false;
    }
    if (n == 0) break;
    bytes.append(buffer, n);
  }
  close_quietly(file);
  return true;
}

bool make_folder(const std::string& path, bool& made, int& error) {
  made = CreateDirectoryW(wide(path).c_str(), nullptr);
  if (made) return true;
  const DWORD code = GetLastError();
  if (code == ERROR_ALREADY_EXISTS && is_folder(wide(path))) return true;
  error = code == ERROR_ALREADY_EXISTS ? ENOTDIR : refusal(code, wide(path));
  return false;
}

bool exists(const std::string& path) { return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

bool rename(const std::string& from, const std::string& to, int& error) {
  if (MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  error = last_error();
  return false;
}

void remove(const std::string& path) { DeleteFileW(wide(path).c_str()); }

std::string time_stamp() { return local_time("%Y%m%d-%H%M%S"); }

std::string local_time(const char* format) {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_s(&local, &t);
  char text[64];
  if (std::strftime(text, sizeof text, format, &local) == 0) return "";
  return text;
}

std::string reason(int error) { return errno_message(error); }

}  // namespace results::files
