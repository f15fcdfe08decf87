// SPDX-License-Identifier: MIT
#include "unitctl/signing/mappedfile.h"

#include "tests/support/board_fixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>
#include <cstring>
#include <string>

using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// Reads every page of a range, as the MAC does.
struct Range {
    const uint8_t* data;
    size_t size;
    unsigned sum;
};

void readAll(void* context)
{
    auto& range = *static_cast<Range*>(context);
    for (size_t at = 0; at < range.size; at += 512)
        range.sum += range.data[at];
}

}  // namespace

TEST(MappedRest, IsTheRestOfARegularFileFromItsPosition)
{
    TempDir dir;
    std::string bytes(3 * 4096 + 100, 'a');
    bytes[5000] = 'b';
    writeFile(dir.file("f"), bytes);
    FILE* file = fopen(dir.file("f").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(fseek(file, 4999, SEEK_SET), 0);
    {
        MappedRest rest(file);
        ASSERT_TRUE(rest.mapped());
        EXPECT_EQ(rest.size(), bytes.size() - 4999);
        EXPECT_EQ(memcmp(rest.data(), bytes.data() + 4999, rest.size()), 0);
        EXPECT_EQ(ftell(file), 4999) << "mapping reads nothing";
        rest.consume();
        EXPECT_EQ(ftell(file), static_cast<long>(bytes.size()));
    }
    MappedRest atEnd(file);
    EXPECT_FALSE(atEnd.mapped()) << "no rest to map";
    (void)fclose(file);
}

TEST(MappedRest, WhatIsNotARegularFileIsReadInstead)
{
    TempDir dir;
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    FILE* pipeEnd = fdopen(ends[0], "rb");
    char text[] = "in memory";
    FILE* memory = fmemopen(text, sizeof text, "rb");
    FILE* directory = fopen(dir.path().c_str(), "rb");
    for (FILE* file : {pipeEnd, memory, directory}) {
        ASSERT_NE(file, nullptr);
        EXPECT_FALSE(MappedRest(file).mapped());
        (void)fclose(file);
    }
    (void)close(ends[1]);
}

// A page that cannot be read (here: the file was cut short behind the map)
// ends the work with false instead of killing the process, as often as it
// happens, and the signal's handling is as before afterwards.
TEST(RunCatchingBusErrors, APageThatCannotBeReadEndsTheWork)
{
    TempDir dir;
    writeFile(dir.file("f"), std::string(size_t{4} * 4096, 'x'));
    FILE* file = fopen(dir.file("f").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    MappedRest rest(file);
    ASSERT_TRUE(rest.mapped());
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGBUS, nullptr, &before), 0);

    Range whole{rest.data(), rest.size(), 0};
    EXPECT_TRUE(RunCatchingBusErrors(readAll, &whole));
    EXPECT_EQ(whole.sum, 32U * 'x');

    ASSERT_EQ(truncate(dir.file("f").c_str(), 4096), 0);
    for (int time = 0; time < 2; ++time) {
        Range cut{rest.data(), rest.size(), 0};
        EXPECT_FALSE(RunCatchingBusErrors(readAll, &cut));
    }
    Range firstPage{rest.data(), 4096, 0};
    EXPECT_TRUE(RunCatchingBusErrors(readAll, &firstPage));

    struct sigaction after {};
    ASSERT_EQ(sigaction(SIGBUS, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
    sigset_t blocked;
    ASSERT_EQ(sigprocmask(SIG_BLOCK, nullptr, &blocked), 0);
    EXPECT_EQ(sigismember(&blocked, SIGBUS), 0);
    (void)fclose(file);
}
