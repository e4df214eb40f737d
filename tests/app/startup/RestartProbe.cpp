// Started by the restart tests in place of the console: writes what it was started with to the
// file named by its one argument, as lines "<name> <value>": "pid" and "session" (its own process
// id and its session's), "ignored" and "blocked" (the kernel's masks of the signals it ignores and
// blocks, in hexadecimal, as /proc gives them). The report is written beside the file and renamed
// into place, so that a reader never sees half of it.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    std::ostringstream report;
    report << "pid " << ::getpid() << "\nsession " << ::getsid(0) << '\n';
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        std::istringstream fields(line);
        std::string name;
        std::string mask;
        fields >> name >> mask;
        if (name == "SigIgn:") {
            report << "ignored " << mask << '\n';
        } else if (name == "SigBlk:") {
            report << "blocked " << mask << '\n';
        }
    }
    const std::string path = argv[1];
    const std::string partial = path + ".partial";
    {
        std::ofstream out(partial, std::ios::trunc);
        out << report.str();
        if (!out.flush()) {
            return 1;
        }
    }
    return std::rename(partial.c_str(), path.c_str()) == 0 ? 0 : 1;
}
