#pragma once

// What the upload benchmarks share: the process's memory figures and a curl
// run to compare with.
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace kestrelix::bench
{
// A figure of /proc/self/status in kB ("VmRSS:", "VmHWM:").
inline long statusKb (const char* key)
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind (key, 0) == 0)
            return std::atol (line.c_str() + std::strlen (key));
    return 0;
}

// Starts the high-water mark of the resident set afresh.
inline void resetPeak()
{
    std::ofstream ("/proc/self/clear_refs") << "5";
}

// Runs argv (argv[0] a full path) to its end; true when it exited with 0.
inline bool runToEnd (std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back (a.data());
    argv.push_back (nullptr);

    pid_t child = -1;
    int status = -1;
    if (posix_spawn (&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    waitpid (child, &status, 0);
    return WIFEXITED (status) && WEXITSTATUS (status) == 0;
}
} // namespace kestrelix::bench
