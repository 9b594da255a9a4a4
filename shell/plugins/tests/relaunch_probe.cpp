// A program that restarts itself once, as the application does after an update: each run adds a line to the log
// named by its argument with the value of VARLO_PROBE_OWN it found ("unset" without one). The first run sets
// that variable for itself, as the backend sets its web processes' options, and then restarts.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "shell/own_environment.hpp"
#include "shell/plugins/process.hpp"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    int runs = 0;
    {
        std::ifstream in(argv[1]);
        for (std::string line; std::getline(in, line);) ++runs;
    }
    const char* found = std::getenv("VARLO_PROBE_OWN");
    std::ofstream(argv[1], std::ios::app) << (found ? found : "unset") << '\n';
    if (runs > 0) return 0;
    shell::set_own_variable("VARLO_PROBE_OWN", "ours");
    if (auto r = shell::plugins::relaunch(); !r) {
        std::fprintf(stderr, "%s\n", r.error().c_str());
        return 1;
    }
    return 0;
}
