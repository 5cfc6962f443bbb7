// Reads the class's tables back as a spreadsheet would: the CSV's rows and
// fields, the XLSX workbook's files and the cells of its sheets. Failures
// of the files' form are reported as test failures.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tables_reading {

// The rows of a CSV text: fields split at ";" outside quotes, a quoted
// field's doubled quotes one quote again, rows ended by CR LF.
std::vector<std::vector<std::string>> parse_csv(const std::string& text);

// The files of a ZIP archive by name, unpacked (stored or deflated), from
// its central directory.
std::map<std::string, std::string> unzip(const std::string& zip);

// The cells of a sheet by their reference ("C2"), shared strings looked up.
std::map<std::string, std::string> cells_of(const std::string& sheet, const std::string& shared);

// A row of a sheet's cells from column A on, "" for an empty one.
std::vector<std::string> sheet_row(const std::map<std::string, std::string>& cells, int row, std::size_t columns);

}  // namespace tables_reading
