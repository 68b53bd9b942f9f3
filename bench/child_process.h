// Runs a program as a child process: its wall time and peak memory.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace velkar::bench {

// The child's result: Ok only when it exited normally with status 0, Seconds from just before fork
// to reaping, PeakKiB from the child's own rusage.
struct ChildRun {
    bool Ok = false;
    double Seconds = 0;
    long PeakKiB = 0;
};

// Standard output goes to /dev/null.
inline ChildRun RunChild(const std::string& program, const std::vector<std::string>& arguments)
{
    // execv wants a null-terminated array of non-const pointers, and these point into program and
    // arguments, which outlive the exec.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : arguments) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        std::freopen("/dev/null", "w", stdout);
        execv(program.c_str(), argv.data());
        // Reached only if execv fails; status 127 makes Ok false.
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 both reaps the child and fills usage with the child's resources, so the peak is not
    // the benchmark's own.
    wait4(child, &status, 0, &usage);
    ChildRun run;
    run.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.Ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.PeakKiB = usage.ru_maxrss;
    return run;
}

}  // namespace velkar::bench
