// Feeds arbitrary bytes to the reader of tables (the samples fittool fits, the plans designtool
// augments). What the reader promises, and this checks:
//  - it accepts the text or declines it with a one-line message, and then leaves the table
//    empty;
//  - an accepted table has as many values as rows times columns, every one finite, a line
//    number for every row that grows from row to row, and names that are distinct;
//  - reading the same bytes again gives the same table.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>

#include <tablelib/csvtable.h>

namespace {

constexpr size_t kMaxInput = 1 << 16;

bool read(const std::string& text, tablelib::Table& table, std::string& error) {
    std::istringstream in(text);
    return tablelib::readTable(in, "fuzz.csv", table, error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    tablelib::Table table;
    std::string error;
    const bool accepted = read(text, table, error);
    if (!accepted) {
        if (error.empty() || error.find('\n') != std::string::npos) __builtin_trap();
        if (!table.names.empty() || table.rows != 0 || !table.values.empty()) __builtin_trap();
        return 0;
    }
    const size_t columns = table.names.size();
    if (columns == 0 || table.values.size() != table.rows * columns || table.lines.size() != table.rows)
        __builtin_trap();
    for (double v : table.values)
        if (!std::isfinite(v)) __builtin_trap();
    for (size_t r = 1; r < table.rows; ++r)
        if (!(table.lines[r] > table.lines[r - 1])) __builtin_trap();
    if (std::set<std::string>(table.names.begin(), table.names.end()).size() != columns) __builtin_trap();

    tablelib::Table again;
    std::string second;
    if (!read(text, again, second) || again.names != table.names || again.values != table.values) __builtin_trap();
    return 0;
}
