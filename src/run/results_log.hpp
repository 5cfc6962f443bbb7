// The results log `zachet` in the current directory: one 37-byte record per
// student, "NAME        ",G,"TRAIL" with CR LF, in CP866. Each record reaches
// the disk before write_results_record returns. A double quote in the name
// is stored as an apostrophe, so that every record reads back as its three
// items. Any failure stops the program with a message naming the file and
// the system's reason ("zachet: Permission denied"); a log that ends in the
// middle of a record stops it with "zachet: record cut short".
#pragma once

#include <string>

inline constexpr const char* results_log_name = "zachet";

void open_log_for_writing();
void write_results_record(const std::string& name, float grade, const std::string& trail);
void close_log();
void open_log_for_reading();
bool at_log_end();
// Reads the next record into StudentName, Grade and AnswerTrail.
void read_results_record();
