// SPDX-License-Identifier: MIT
#include "tests/support/process.h"

#include "tool_paths.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace testsupport {

std::string toolPath(const std::string& name)
{
    if (name == "unitctl-sim")
        return UNITCTL_SIM_PATH;
    if (name == "unitctl-sim-keyed")
        return UNITCTL_SIM_KEYED_PATH;
    if (name == "unitctl")
        return UNITCTL_PATH;
    if (name == "devboard")
        return DEVBOARD_PATH;
    if (name == "bytecount")
        return BYTECOUNT_PATH;
    return name;
}

namespace {

// Splits at spaces only, with no quoting. Runs of spaces give no empty words: " a  b" becomes "a"
// and "b".
std::vector<std::string> splitWords(std::string_view all)
{
    std::vector<std::string> words;
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find(' ', start);
        if (end == std::string::npos)
            end = all.size();
        if (end > start)
            words.emplace_back(all.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

// The command line that starts `tool`: under the target emulator in a cross
// build (empty on the host), and for the tools under test inside the checker
// that $UNITCTL_TEST_WRAPPER names, if any (the memory-checked run).
std::vector<std::string> launcher(const std::string& tool)
{
    // The order matters: the emulator runs the checker, which in turn runs the tool whose path the
    // caller appends.
    std::vector<std::string> words = splitWords(static_cast<const char*>(TARGET_EMULATOR));
    const char* wrapper = getenv("UNITCTL_TEST_WRAPPER");
    if (wrapper != nullptr && tool != "devboard") {
        std::vector<std::string> checker = splitWords(wrapper);
        words.insert(words.end(), checker.begin(), checker.end());
    }
    return words;
}

}  // namespace

Process::Process(const std::string& tool, const std::vector<std::string>& args, const std::string& board,
                 const std::string& stdoutFile)
{
    std::vector<std::string> words = launcher(tool);
    words.push_back(toolPath(tool));
    words.insert(words.end(), args.begin(), args.end());
    start(words, board, stdoutFile);
}

Process::Process(HostProgram, const std::vector<std::string>& words) { start(words, "", ""); }

void Process::start(std::vector<std::string> words, const std::string& board, const std::string& stdoutFile)
{
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    std::vector<std::string> envText;
    for (char** e = environ; *e != nullptr; ++e)
        if (strncmp(*e, "UNITCTL_BOARD=", 14) != 0)
            envText.emplace_back(*e);
    if (!board.empty())
        envText.push_back("UNITCTL_BOARD=" + board);
    std::vector<char*> envp;
    for (std::string& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int outPipe[2];
    int errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdoutFile.empty())
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, stdoutFile.c_str(), O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(outPipe[1]);
    close(errPipe[1]);
    out_ = outPipe[0];
    err_ = errPipe[0];
}

Process::~Process()
{
    // Still set only if finish() hasn't reaped the child. The guard also matters because kill(-1)
    // would signal every process it may.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0)
        close(out_);
    if (err_ >= 0)
        close(err_);
}

// Reads what is there; false once both pipes are closed.
bool Process::pump(int timeoutMs)
{
    // poll() skips negative descriptors and sets their revents to 0, so a pipe that is already
    // closed needs no special case.
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (out_ < 0 && err_ < 0)
        return false;
    // A time-out or an interrupted poll means no news, not the end, so the caller goes on.
    if (::poll(fds, 2, timeoutMs) <= 0)
        return true;
    std::string* sinks[2] = {&result_.out, &result_.err};
    int* ends[2] = {&out_, &err_};
    for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0)
            continue;
        char buffer[4096];
        // Takes at most 4096 bytes per pipe; the rest waits for the next call. A hang-up without
        // data also gets here and reads 0, which closes the pipe below.
        ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
        if (got > 0) {
            sinks[i]->append(buffer, static_cast<size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            close(*ends[i]);
            *ends[i] = -1;
        }
    }
    // True even if the last pipe was closed just now; the next call reports the end.
    return true;
}

bool Process::waitFor(const std::function<bool(const Result&)>& done, std::chrono::milliseconds limit)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done(result_)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        // Waits in slices of at most 50 ms: with 120 ms left it passes 50, with 30 left it passes
        // 30. Once both pipes are closed no more output can come, so it stops before the limit.
        if (left.count() <= 0 || !pump(static_cast<int>(std::min<long long>(left.count(), 50))))
            return done(result_);
    }
    return true;
}

// The end is seen as end of file on both pipes. The child isn't reaped here, so finish() is still
// needed for its status.
bool Process::endsWithin(std::chrono::milliseconds limit)
{
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        if (!pump(static_cast<int>(std::min<long long>(left.count(), 50))))
            return true;
    }
}

Result Process::finish(std::chrono::milliseconds limit)
{
    auto end = std::chrono::steady_clock::now() + limit;
    // Keeps reading after the kill until the pipes close, so output written before it isn't lost.
    // Repeating the kill can't hit another process, as the pid stays taken until wait4.
    while (pump(50))
        if (std::chrono::steady_clock::now() > end && pid_ > 0)
            kill(pid_, SIGKILL);
    if (pid_ > 0) {
        int wstatus = 0;
        rusage usage{};
        // wait4 gives the usage of this one child, where getrusage would add up all children
        // waited for.
        wait4(pid_, &wstatus, 0, &usage);
        result_.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                             static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        // An exit with 3 gives 3; a kill by SIGKILL (9) gives 137.
        result_.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
        // Marks the child as reaped: a second finish() returns the stored result, and the
        // destructor won't signal a pid the system may have reused.
        pid_ = -1;
    }
    return result_;
}

Result runHost(const std::vector<std::string>& words)
{
    Process process(HOST_PROGRAM, words);
    return process.finish();
}

Result run(const std::string& tool, const std::vector<std::string>& args, const std::string& board,
           const std::string& stdoutFile)
{
    Process process(tool, args, board, stdoutFile);
    return process.finish();
}

}  // namespace testsupport
