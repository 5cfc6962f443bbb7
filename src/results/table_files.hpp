// The tables of a results file on the disk: `zachet` (of the desktop
// program, of the classroom server, or a kept run of either) read back as
// the class's rows, and written as FILE.csv and FILE.xlsx beside it.
//
// A file of the classroom server has its journal beside it (FILE.journal,
// one line a record: "SEQ ID TIME FOCUS ROWS "NAME""), which adds the time,
// the focus count and the options chosen; a file without one gives rows in
// which those stay unknown.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "results/tables.hpp"

namespace tables {

// The ending of the journal beside a classroom's results file.
inline constexpr const char* journal_ending = ".journal";

// The rows of the log's bytes with its journal's ("" when there is none).
// Throws TableFailure (naming `log_file` or its journal, and the record)
// when the log ends inside a record or the journal does not belong to it.
std::vector<Row> rows_of(const std::string& log, const std::string& journal, const std::string& log_file);

// The rows of the results file `path`; throws TableFailure with the file
// and the system's reason when it cannot be read.
std::vector<Row> read_rows(const std::string& path);

// Writes `path`.csv and `path`.xlsx from the results file `path` and prints
// their paths to `out`, one a line. Returns the exit status: 0, or 1 with
// "modeltest: <reason>" on `err`.
int write_tables(const std::string& path, std::ostream& out, std::ostream& err);

}  // namespace tables
