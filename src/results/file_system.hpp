// The few calls on files and folders that the file store makes, one set for
// each system the program is built for: file_system.cpp (POSIX) and
// file_system_windows.cpp (Windows). The store decides what is done in
// which order; these only do it.
//
// A call that fails returns false (or no_file) and sets `error` to an error
// number of <cerrno> (on Windows the system's reason is turned into one), so
// that the messages and the failure screen read the same everywhere.
#pragma once

#include <cstdint>
#include <string>

namespace results::files {

// An open file: a descriptor on POSIX systems, a HANDLE on Windows.
using Handle = std::intptr_t;
inline constexpr Handle no_file = -1;

// What separates folders in a path this system's way.
extern const char separator;
bool is_separator(char c);

// Opens the log for writing, created when missing, its contents unchanged.
Handle open_log(const std::string& path, int& error);

// An exclusive lock on the whole log for this handle, given up when the
// handle is closed or the program ends however it ends.
enum class Lock {
  held,       // this copy of the program holds it
  taken,      // another copy holds it
  no_locks,   // the file system has no locks, or the log is no disk file
};
bool lock(Handle file, Lock& result, int& error);

// Whether the file is a disk file (not a device), and its size in bytes.
bool size_of(Handle file, bool& disk_file, long long& size, int& error);

// Makes everything written to the file reach the disk. A file that cannot
// be synchronised at all (a device, not a disk file) has nothing to wait for.
bool sync(Handle file, int& error);

// Makes a folder's entries (a file just created or renamed in it) reach the
// disk.
bool sync_folder(const std::string& folder, int& error);

// Cuts the file to `size` bytes.
bool truncate(Handle file, long long size, int& error);

// Opens an existing file for writing.
Handle open_existing(const std::string& path, int& error);
// Creates a file for writing, emptied when it exists.
Handle create(const std::string& path, int& error);

// Writes every byte at the file's position.
bool write_all(Handle file, const std::string& bytes, int& error);
// Moves to the end of the file; returns that offset, or -1.
long long seek_end(Handle file);
// The file's position, or -1.
long long position(Handle file);

bool close(Handle file, int& error);
// Closes the file when a failure is being reported already.
void close_quietly(Handle file);

// Every byte of a file.
bool read_whole_file(const std::string& path, std::string& bytes, int& error);

// Makes a folder; `made` is false when it was there already.
bool make_folder(const std::string& path, bool& made, int& error);
bool exists(const std::string& path);
// Gives the file `from` the name `to` in one step that is on the disk
// when it returns, where the system can promise that.
bool rename(const std::string& from, const std::string& to, int& error);
void remove(const std::string& path);

// The local time of day as it names a kept run: "20240607-101500".
std::string time_stamp();
// The local time as strftime writes it in `format`.
std::string local_time(const char* format);

// The reason in the system's words: "Permission denied".
std::string reason(int error);

}  // namespace results::files
