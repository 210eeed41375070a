#pragma once

#include <fstream>
#include <string>

namespace oslib_detail {

// Whether the process or thread a /proc/<...>/stat file describes still runs. The state
// letter follows the parenthesised command name, which may itself contain parentheses and
// blanks, hence the search from the end; a zombie or a dead entry counts as ended.
inline bool procEntryAlive(const std::string& statPath) {
    std::ifstream in(statPath);
    if (!in) return false;
    std::string line;
    std::getline(in, line);
    const size_t close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return false;
    const char state = line[close + 2];
    return state != 'Z' && state != 'X' && state != 'x';
}

}  // namespace oslib_detail
