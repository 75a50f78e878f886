// Process-table questions answered from /proc, with kill(pid, 0) where /proc is hidden.
#include "core/foundation/ADMEnvironment.h"

#include <signal.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Reads "pid (comm) state ..." from /proc/<pid>/stat. False when there is no such entry.
bool readProcStat(pid_t pid, std::string& comm, char& state) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    if (!in) return false;
    std::string line;
    std::getline(in, line);
    // comm may hold blanks and parentheses: it runs to the last ')'.
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open || close + 2 >= line.size()) {
        return false;
    }
    comm = line.substr(open + 1, close - open - 1);
    state = line[close + 2];
    return true;
}

}  // namespace

bool ADMEnvironment::isRunningProcess(const std::string* name, pid_t pid) {
    if (pid <= 0) return false;
    std::string comm;
    char state = '?';
    if (readProcStat(pid, comm, state)) {
        // A zombie has ended; only its parent has not collected it yet.
        if (state == 'Z' || state == 'X') return false;
        return name == nullptr || comm == *name;
    }
    // /proc may hide other users' processes; the kernel still answers whether one exists.
    if (::kill(pid, 0) == 0 || errno == EPERM) {
        return name == nullptr;  // its command name cannot be read
    }
    return false;
}
