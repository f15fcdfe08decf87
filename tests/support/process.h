// SPDX-License-Identifier: MIT
// Runs the built tools as child processes (under the target emulator in a
// cross build) and collects their output and exit status.
#pragma once

#include <sys/types.h>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

struct Result {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
    double cpuSeconds = 0;  // user and system time of the process
};

// Paths of the tools under test, from the build.
// "unitctl-sim", "unitctl-sim-keyed" (the simulated board that requires the
// tests' upgrade keys), "devboard", "bytecount", "unitctl"
std::string toolPath(const std::string& name);

// A program of the build host, run as it is: never under the target
// emulator or the test wrapper (the openssl command, say).
struct HostProgram {};
constexpr HostProgram HOST_PROGRAM{};

class Process {
public:
    // Starts `tool` with `args`; `board` becomes $UNITCTL_BOARD when not empty.
    // With `stdoutFile`, standard output goes to that file (say /dev/full)
    // instead of being collected.
    Process(const std::string& tool, const std::vector<std::string>& args, const std::string& board = "",
            const std::string& stdoutFile = "");
    // `words` of a host program: its name (looked up in PATH), then its arguments.
    Process(HostProgram, const std::vector<std::string>& words);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Collects output until `done` holds for it or `limit` passes; true if it held.
    bool waitFor(const std::function<bool(const Result&)>& done, std::chrono::milliseconds limit);
    // Collects output for up to `limit`; true when the process ended (closed
    // its output) within it.
    bool endsWithin(std::chrono::milliseconds limit);
    // Waits for the exit (killing the process after `limit`) and returns everything.
    Result finish(std::chrono::milliseconds limit = std::chrono::seconds(60));
    pid_t pid() const { return pid_; }

private:
    void start(std::vector<std::string> words, const std::string& board, const std::string& stdoutFile);
    bool pump(int timeoutMs);
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    Result result_;
};

// Runs a host program to its end: its name, then its arguments.
Result runHost(const std::vector<std::string>& words);

// Runs a tool to its end.
Result run(const std::string& tool, const std::vector<std::string>& args, const std::string& board = "",
           const std::string& stdoutFile = "");

}  // namespace testsupport
