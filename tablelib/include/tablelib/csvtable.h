#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

namespace tablelib {

// Limits that keep the memory of a read bounded whatever the file holds; real tables are far
// inside them. A line is counted without its line end.
inline constexpr size_t kMaxLineBytes = size_t{1} << 20;
inline constexpr size_t kMaxColumns = 100000;

// The samples of a data file: a header of column names, then one row of numbers per sample.
struct Table {
    std::vector<std::string> names;  // one per column, as in the header (unquoted)
    size_t rows = 0;
    std::vector<double> values;  // row-major: rows × names.size(); every value is finite
    std::vector<size_t> lines;   // the 1-based file line of every row, for messages
    double at(size_t row, size_t column) const { return values[row * names.size() + column]; }
    // Index of the column with exactly this name, or -1.
    long columnIndex(const std::string& name) const;
};

// Reads the whole table: CSV, TSV or semicolon-separated text, the separator taken from the
// header line (a tab if it has one outside quotes, else a semicolon, else a comma). Cells may
// be quoted ("x 1", with "" for a quote), which cannot span lines; blanks around a cell do not
// count; blank lines and lines that begin with '#' are skipped; a UTF-8 byte-order mark and
// CR LF line ends are accepted. With semicolons a number may have a decimal comma.
// False with a one-line message in `error` (and `table` empty) when the file cannot be used;
// `source` is the name the message gives the file (usually its path).
bool readTable(std::istream& in, const std::string& source, Table& table, std::string& error);

// Opens the file, then reads it as above; the message of a file that cannot be opened names
// the path and the reason the system gives.
bool readTableFile(const std::string& path, Table& table, std::string& error);

}  // namespace tablelib
