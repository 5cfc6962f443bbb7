// What the classroom server asks of the system it runs on: the PC's network
// addresses, its limits and signals, the teacher's browser and the class
// folder of a start from the menu. One file per system: host_posix.cpp,
// host_windows.cpp.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace classroom::host {

// The addresses of this PC's networks that a student's PC can open, for a
// server listening on `listen` ("0.0.0.0": every IPv4 network but the
// loopback; 127.0.0.1 when there is none); any other address as it is.
std::vector<std::string> addresses_of(const std::string& listen);

// Every open connection is a descriptor: lets the server hold as many as the
// system allows.
void raise_file_limit();

// A pipe closed on the printed lines ends nothing.
void ignore_broken_pipes();

#ifdef _WIN32
// Opens `url` in the teacher's default browser, without a shell between
// (MODELTEST_OPEN_WITH names a program to run with the address as its one
// argument instead). False, with the reason in `why`, when it could not.
bool open_in_browser(const std::string& url, std::string& why);
#else
// Starts the teacher's browser on `url` and returns at once: the opener
// (MODELTEST_OPEN_WITH, else xdg-open, which on some desktops runs the
// browser in the foreground and ends only when it closes) runs in a
// session of its own, its output thrown away (it may repeat the address,
// which is for the browser only). False, with the reason in Russian in
// `why`, when it cannot be started; when it ends with a failing status,
// `failed` is called with the reason, from another thread.
bool start_browser(const std::string& url, std::string& why, std::function<void(const std::string&)> failed);

// Ends the openers still running (each one's whole session: SIGTERM, and
// SIGKILL for what is left after 5 s) and waits until each is gone and its
// `failed` has returned.
void end_browsers();

// A system error's cause as a Russian sentence's part ("порт уже занят
// другой программой").
std::string russian_reason(int error);
#endif

// The folder a class started from the menu is kept in, made when missing.
// Throws std::runtime_error naming the folder and the reason when it cannot
// be had.
std::filesystem::path menu_class_folder();

}  // namespace classroom::host
