// SPDX-License-Identifier: MIT
// devboard run: a board script, unchanged, against the simulated board. The
// script finds the simulated tools first on its PATH, as it finds the real
// ones on the board, and its exit status is the verb's.
#include "devboard/devboard.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace sim {

namespace {

// Where the tools' own builds lie beside devboard: installed together, or
// in the build tree's folders.
struct Tool {
    const char* name;
    const char* candidates[2];
};
constexpr Tool TOOLS[] = {
    {"unitctl", {"unitctl-sim", "../unitctl/unitctl-sim"}},
    {"bytecount", {"bytecount", "../bytecount/bytecount"}},
};

std::string ownDir()
{
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return ".";
    std::string path(self, static_cast<size_t>(n));
    return path.substr(0, path.rfind('/'));
}

std::string shellQuoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string findTool(const Tool& tool)
{
    std::string dir = ownDir();
    for (const char* candidate : tool.candidates) {
        std::string path = dir + "/" + candidate;
        char resolved[PATH_MAX];
        if (access(path.c_str(), X_OK) == 0 && realpath(path.c_str(), resolved) != nullptr)
            return resolved;
    }
    return "";
}

// <board>/bin/NAME: starts the simulated build (under the target emulator
// in a cross build, where the host cannot run it by itself).
bool writeWrappers(const Board& board)
{
    if (mkdir(board.path("bin").c_str(), 0755) != 0 && errno != EEXIST) {
        (void)fprintf(stderr, "devboard: cannot create %s: %s\n", board.path("bin").c_str(), strerror(errno));
        return false;
    }
    for (const Tool& tool : TOOLS) {
        std::string target = findTool(tool);
        if (target.empty()) {
            (void)fprintf(stderr, "devboard: cannot find the simulated %s beside %s\n", tool.name, ownDir().c_str());
            return false;
        }
        std::string relative = std::string("bin/") + tool.name;
        const char* emulator = DEVBOARD_EMULATOR;
        std::string script = "#!/bin/sh\n# The simulated " + std::string(tool.name) + " of this board.\nexec " +
                             (*emulator == '\0' ? "" : std::string(emulator) + " ") + shellQuoted(target) + " \"$@\"\n";
        if (!board.writeFile(relative, script))
            return false;
        if (chmod(board.path(relative).c_str(), 0755) != 0) {
            (void)fprintf(stderr, "devboard: cannot chmod %s: %s\n", board.path(relative).c_str(), strerror(errno));
            return false;
        }
    }
    return true;
}

// The script's environment: this board, absolute, whatever the script's
// working directory; the simulated tools first on the PATH.
bool prepareEnvironment(const Board& board)
{
    char dir[PATH_MAX];
    if (realpath(board.dir().c_str(), dir) == nullptr) {
        (void)fprintf(stderr, "devboard: %s: %s\n", board.dir().c_str(), strerror(errno));
        return false;
    }
    const char* path = getenv("PATH");
    std::string searched =
        std::string(dir) + "/bin" + (path != nullptr && *path != '\0' ? ":" + std::string(path) : "");
    return setenv("UNITCTL_BOARD", dir, 1) == 0 && setenv("PATH", searched.c_str(), 1) == 0;
}

[[noreturn]] void startScript(char** script)
{
    signal(SIGINT, SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
    if (access(script[0], X_OK) == 0) {
        execv(script[0], script);
    } else {
        // Not executable: the board's shell reads it, as "sh SCRIPT" would.
        std::vector<char*> args = {const_cast<char*>("sh")};
        for (char** arg = script; *arg != nullptr; ++arg)
            args.push_back(*arg);
        args.push_back(nullptr);
        execv("/bin/sh", args.data());
    }
    (void)fprintf(stderr, "devboard: cannot run %s: %s\n", script[0], strerror(errno));
    _exit(127);
}

constexpr const char* RUN_ARGS = "[-b BOARD] -- SCRIPT [ARGS...]";

int run(const Board& board, int argc, char** argv)
{
    int first = argc > 1 && strcmp(argv[1], "--") == 0 ? 2 : 1;
    if (first >= argc) {
        // The dispatcher leaves a 2 alone here: a script may end with it too.
        (void)fprintf(stderr, "usage: devboard run %s\n", RUN_ARGS);
        return 2;
    }
    if (access(argv[first], R_OK) != 0) {
        (void)fprintf(stderr, "devboard: cannot read %s: %s\n", argv[first], strerror(errno));
        return 127;
    }
    if (!writeWrappers(board) || !prepareEnvironment(board))
        return 1;
    fflush(nullptr);
    // Like system(): an interrupt from the terminal is the script's to handle.
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    pid_t child = fork();
    if (child < 0) {
        (void)fprintf(stderr, "devboard: fork: %s\n", strerror(errno));
        return 1;
    }
    if (child == 0)
        startScript(argv + first);
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

constexpr const char* RUN_DETAILS =
    "The script runs with this board's bin/ folder first on its PATH, where \"unitctl\" and\n"
    "\"bytecount\" start the simulated builds, and with $UNITCTL_BOARD set to the board, so it\n"
    "sees the statuses it would see on the board. The script's exit status is devboard's\n"
    "(128 + N when signal N ended it). While it runs, devboard commands from elsewhere (key,\n"
    "uevent, battery, ...) drive the board. A script without execute permission runs under sh.";

constexpr Verb VERBS[] = {
    {"run", RUN_ARGS, "run a board script against the board, with the simulated tools", run, RUN_DETAILS, false, true},
};

}  // namespace

std::span<const Verb> scriptVerbs() { return VERBS; }

}  // namespace sim
