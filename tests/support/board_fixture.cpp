// SPDX-License-Identifier: MIT
#include "tests/support/board_fixture.h"

#include "util/utilmirel.h"

#include <ftw.h>
#include <unistd.h>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace testsupport {

namespace {

int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

}  // namespace

TempDir::TempDir()
{
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/unitctl-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
}

// FTW_DEPTH visits a directory after its contents, so remove() finds it empty. FTW_PHYS doesn't
// follow symbolic links, so their targets outside the tree stay.
TempDir::~TempDir() { nftw(path_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS); }

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

BoardTest::BoardTest()
{
    // dir_ is a member and so already exists here. The board has to be chosen before board() is
    // called, which returns the current one.
    sim::Board::use(dir_.file("board"));
    board().init();
}

// This body runs before dir_ is destroyed, so the devices are closed while the board's directory
// still exists.
BoardTest::~BoardTest()
{
    MirelCloseAtomic();
    MirelWatchdogClose();
}

std::vector<std::string> BoardTest::traffic(const std::string& device) const
{
    std::vector<std::string> lines;
    for (const std::string& line : traffic())
        if (line.rfind(device + " ", 0) == 0)
            lines.push_back(line.substr(device.size() + 1));
    return lines;
}

void BoardTest::setState(const std::string& key, const std::string& value) const
{
    board().update([&](sim::State& state) { state.setText(key, value); });
}

std::string hexDigits(const uint8_t* bytes, size_t n)
{
    const char* digits = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < n; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0xf];
    }
    return text;
}

}  // namespace testsupport
