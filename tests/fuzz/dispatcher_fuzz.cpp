// SPDX-License-Identifier: MIT
// The whole tool, from its arguments to its exit status, on a scripted
// board: any words, any device faults and any traffic. Every run must end
// (a wait that may last for ever is stopped after a minute of virtual time)
// without a crash, a spin on a device or a status outside 0..255, -1 and -2.
//
// Input: the arguments, NUL-separated, then the board's plan.
#include "tests/fuzz/support/plan_input.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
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

int runMain(void* context)
{
    auto* arguments = static_cast<Arguments*>(context);
    return unitctlMain(static_cast<int>(arguments->argv.size()) - 1, arguments->argv.data());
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
    FuzzedDataProvider input(data, size);
    std::string text = input.ConsumeRandomLengthString(200);
    Arguments arguments;
    arguments.words.emplace_back("unitctl");
    for (size_t at = 0; at <= text.size() && !text.empty();) {
        size_t end = text.find('\0', at);
        if (end == std::string::npos)
            end = text.size();
        arguments.words.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    confineFiles(arguments.words);
    for (std::string& word : arguments.words)
        arguments.argv.push_back(word.data());
    arguments.argv.push_back(nullptr);

    FILE* upgrade = fopen(privateFile("in").c_str(), "wb");
    if (upgrade != nullptr) {
        (void)fwrite(data, 1, size, upgrade);
        (void)fclose(upgrade);
    }
    fuzz::Plan plan = fuzz::takePlan(input);
    plan.timeLimitMs = RUN_LIMIT_MS;
    plan.limitStops = true;
    fuzz::begin(std::move(plan));
    int status = fuzz::catchExit(runMain, &arguments);
    fuzz::end();
    if (status != fuzz::STILL_WAITING && (status < -2 || status > 255))
        abort();
    return 0;
}
