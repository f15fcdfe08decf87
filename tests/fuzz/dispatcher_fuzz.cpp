// SPDX-License-Identifier: MIT
// The whole tool, from its arguments to its exit status, on a scripted
// board: any words, any device faults and any traffic. Every run must end
// (a wait that may last for ever is stopped after a minute of virtual time)
// without a crash, a spin on a device or a status outside 0..255, -1 and -2;
// the waits on the uevent listener answer its faults as they promise
// (listener_checks.h), and a refused forced receive buffer changes nothing
// that the tool does or says.
//
// Input: the arguments, NUL-separated, then the board's plan, then the
// upgrade commands' input file (tool_run.h). Most mutations change one part
// of it as such: a command word, a device's answer, a fault; the others are
// libFuzzer's own, with the dictionary beside the seeds.
#include "tests/fuzz/listener_checks.h"
#include "tests/fuzz/support/tool_run.h"

#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

int unitctlMain(int argc, char** argv);

namespace {

constexpr uint32_t RUN_LIMIT_MS = 60 * 1000;
constexpr const char* FILE_WORDS[] = {"checksign", "createsign"};

// Where the upgrade commands' files are; the working directory stays, for
// the fuzzer's own relative paths.
std::string& privateFolder()
{
    static std::string folder;
    return folder;
}

std::string privateFile(const char* name) { return privateFolder() + "/" + name; }

struct Arguments {
    std::vector<std::string> words;
    std::vector<char*> argv;
};

// The upgrade commands get names of files in the private folder only: the
// fuzzer must not write where its words point.
void confineFiles(std::vector<std::string>& words)
{
    if (words.size() < 2)
        return;
    for (const char* word : FILE_WORDS) {
        if (words[1] != word)
            continue;
        for (size_t i = 2; i < words.size(); ++i)
            words[i] = privateFile(words[i].size() % 2 == 0 ? "in" : "out");
    }
}

// The input file holds the run's upgrade content; the output file that an
// earlier run left is gone, so a run does what its input says alone.
void prepareFiles(const std::vector<uint8_t>& content)
{
    (void)unlink(privateFile("out").c_str());
    FILE* upgrade = fopen(privateFile("in").c_str(), "wb");
    if (upgrade != nullptr) {
        (void)fwrite(content.data(), 1, content.size(), upgrade);
        (void)fclose(upgrade);
    }
}

int runMain(void* context)
{
    auto* arguments = static_cast<Arguments*>(context);
    return unitctlMain(static_cast<int>(arguments->argv.size()) - 1, arguments->argv.data());
}

// One of the tool's stdio streams, held in memory for the length of a run.
class Collected {
public:
    explicit Collected(FILE*& stream) : stream_(stream), real_(stream)
    {
        stream_ = open_memstream(&text_, &size_);
        if (stream_ == nullptr)
            abort();
    }
    Collected(const Collected&) = delete;
    Collected& operator=(const Collected&) = delete;
    ~Collected() { free(text_); }

    // Gives the stream back and what was written to it.
    std::string finish()
    {
        (void)fclose(stream_);
        stream_ = real_;
        return {text_, size_};
    }

private:
    FILE*& stream_;
    FILE* real_;
    char* text_ = nullptr;
    size_t size_ = 0;
};

fuzz::RunOutcome runTool(Arguments& arguments, fuzz::Plan plan, const std::vector<uint8_t>& upgrade)
{
    prepareFiles(upgrade);
    Collected out(stdout);
    Collected err(stderr);
    fuzz::begin(std::move(plan));
    fuzz::RunOutcome outcome;
    outcome.status = fuzz::catchExit(runMain, &arguments);
    outcome.struck = fuzz::struck();
    outcome.board = fuzz::planNow();
    fuzz::end();
    outcome.out = out.finish();
    outcome.err = err.finish();
    return outcome;
}

[[noreturn]] void violated(const char* what, const fuzz::RunOutcome& outcome)
{
    dprintf(STDERR_FILENO, "dispatcher: %s\nstatus %d\nstdout:\n%s\nstderr:\n%s\n", what, outcome.status,
            outcome.out.c_str(), outcome.err.c_str());
    abort();
}

}  // namespace

// A run stopped in the middle of a wait never reaches the frees after it;
// what it leaves behind is the stop's doing, not the tool's.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the leak checker's hook
extern "C" const char* __lsan_default_options() { return "detect_leaks=0"; }

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char folder[] = "/tmp/unitctl-fuzz-XXXXXX";
    if (mkdtemp(folder) == nullptr)
        abort();
    privateFolder() = folder;
    (void)freopen("/dev/null", "w", stdout);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::ToolRun run = fuzz::readToolRun(data, size);
    Arguments arguments;
    arguments.words.emplace_back("unitctl");
    arguments.words.insert(arguments.words.end(), run.words.begin(), run.words.end());
    confineFiles(arguments.words);
    for (std::string& word : arguments.words)
        arguments.argv.push_back(word.data());
    arguments.argv.push_back(nullptr);

    run.plan.timeLimitMs = RUN_LIMIT_MS;
    run.plan.limitStops = true;
    fuzz::RunOutcome outcome = runTool(arguments, run.plan, run.upgrade);
    int status = outcome.status;
    if (status != fuzz::STILL_WAITING && (status < -2 || status > 255))
        violated("a status outside the shell's", outcome);
    const std::string command = run.words.empty() ? std::string() : run.words[0];
    if (const char* wrong = fuzz::listenerViolation(command, run.plan.failing, outcome))
        violated(wrong, outcome);
    // A refused forced size leaves the listener the buffer that the kernel
    // allows; the run with it granted must do and say the same.
    if (outcome.struck.count(fuzz::UEVENT_BUFFER_REFUSED) != 0) {
        run.plan.failing.erase(fuzz::UEVENT_BUFFER_REFUSED);
        fuzz::RunOutcome granted = runTool(arguments, run.plan, run.upgrade);
        if (granted.status != status || granted.out != outcome.out || granted.err != outcome.err)
            violated("a refused forced receive buffer changes what the tool does", outcome);
    }
    return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
    return fuzz::mutateToolInput(data, size, maxSize, seed);
}
