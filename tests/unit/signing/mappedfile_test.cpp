// SPDX-License-Identifier: MIT
#include "unitctl/signing/mappedfile.h"

#include "tests/support/board_fixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>
#include <cstring>
#include <optional>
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

// The untyped parameter fits what RunCatchingBusErrors passes on, so the range and its result
// travel through the context pointer.
void readAll(void* context)
{
    auto& range = *static_cast<Range*>(context);
    // A step of 512 touches each 4096-byte page eight times, and adding to the sum gives the reads
    // a result to check.
    for (size_t at = 0; at < range.size; at += 512)
        range.sum += range.data[at];
}

bool busErrorBlocked()
{
    sigset_t mask;
    return sigprocmask(SIG_BLOCK, nullptr, &mask) == 0 && sigismember(&mask, SIGBUS) == 1;
}

// With SIGBUS blocked, as a parent may leave it across exec: the guard over
// `size` bytes whose end cannot be read, then over the first page, which
// can. Says on standard error how each ended and whether SIGBUS was still
// blocked after it, and exits 0.
[[noreturn]] void guardWithBusErrorBlocked(const uint8_t* data, size_t size)
{
    sigset_t busError;
    sigemptyset(&busError);
    sigaddset(&busError, SIGBUS);
    (void)sigprocmask(SIG_BLOCK, &busError, nullptr);
    Range cut{data, size, 0};
    bool cutDone = RunCatchingBusErrors(readAll, &cut);
    bool blockedAfterJump = busErrorBlocked();
    Range firstPage{data, 4096, 0};
    bool firstPageDone = RunCatchingBusErrors(readAll, &firstPage);
    (void)fprintf(stderr, "cut: %s, blocked: %d; first page: %s, blocked: %d\n", cutDone ? "done" : "caught",
                  blockedAfterJump, firstPageDone ? "done" : "caught", busErrorBlocked());
    _exit(0);
}

// A regular file of four pages of 'x', mapped whole; cut() cuts it short to
// its first page behind the map, whose other pages then cannot be read.
class BusErrorGuard : public testing::Test {
protected:
    void SetUp() override
    {
        writeFile(dir_.file("f"), std::string(size_t{4} * 4096, 'x'));
        file_ = fopen(dir_.file("f").c_str(), "rb");
        ASSERT_NE(file_, nullptr);
        windows_.emplace(file_);
        size_ = static_cast<size_t>(windows_->left());
        data_ = windows_->take(size_);
        ASSERT_NE(data_, nullptr);
    }
    void TearDown() override
    {
        windows_.reset();
        if (file_ != nullptr)
            (void)fclose(file_);
    }
    void cut() const { ASSERT_EQ(truncate(dir_.file("f").c_str(), 4096), 0); }

    TempDir dir_;
    FILE* file_ = nullptr;
    std::optional<FileWindows> windows_;
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace

TEST(FileWindows, TakeTheRestOfARegularFileFromItsPosition)
{
    TempDir dir;
    std::string bytes(3 * 4096 + 100, 'a');
    // 7 is odd, so the byte values repeat only every 256 bytes: a window that starts at a wrong
    // offset shows in memcmp unless it is off by a multiple of 256.
    for (size_t at = 0; at < bytes.size(); ++at)
        bytes[at] = static_cast<char>(at * 7);
    writeFile(dir.file("f"), bytes);
    FILE* file = fopen(dir.file("f").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    // 4999 is 903 bytes into the second 4096-byte page, so the content starts at an offset mmap
    // itself would not accept.
    ASSERT_EQ(fseek(file, 4999, SEEK_SET), 0);
    {
        FileWindows windows(file);
        EXPECT_EQ(windows.left(), bytes.size() - 4999);
        const uint8_t* first = windows.take(5000);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(memcmp(first, bytes.data() + 4999, 5000), 0);
        EXPECT_EQ(ftell(file), 4999) << "mapping reads nothing";
        // Only settle moves the stream, past what was taken: 4999 + 5000 = 9999.
        windows.settle();
        EXPECT_EQ(ftell(file), 9999);
        // 12388 - 9999 leaves 2389 bytes, so 2390 are refused; the refusal uses nothing up, as the
        // next take still gets all 2389.
        EXPECT_EQ(windows.take(static_cast<size_t>(windows.left()) + 1), nullptr) << "no more than there is";
        size_t rest = bytes.size() - 9999;
        const uint8_t* second = windows.take(rest);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(memcmp(second, bytes.data() + 9999, rest), 0);
        EXPECT_EQ(windows.left(), 0U);
        windows.settle();
        EXPECT_EQ(ftell(file), static_cast<long>(bytes.size()));
    }
    EXPECT_FALSE(FileWindows(file).mappable()) << "nothing after the end";
    (void)fclose(file);
}

TEST(FileWindows, WhatIsNotARegularFileIsLeftToBeRead)
{
    TempDir dir;
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    FILE* pipeEnd = fdopen(ends[0], "rb");
    char text[] = "in memory";
    // A memory stream has no file descriptor behind it, unlike the pipe and the directory.
    FILE* memory = fmemopen(text, sizeof text, "rb");
    FILE* directory = fopen(dir.path().c_str(), "rb");
    for (FILE* file : {pipeEnd, memory, directory}) {
        ASSERT_NE(file, nullptr);
        FileWindows windows(file);
        EXPECT_FALSE(windows.mappable());
        EXPECT_EQ(windows.take(1), nullptr);
        (void)fclose(file);
    }
    (void)close(ends[1]);
}

// A page that cannot be read (here: the file was cut short behind the map)
// ends the work with false instead of killing the process, as often as it
// happens, and the signal's handling is as before afterwards.
TEST_F(BusErrorGuard, APageThatCannotBeReadEndsTheWork)
{
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGBUS, nullptr, &before), 0);

    Range whole{data_, size_, 0};
    EXPECT_TRUE(RunCatchingBusErrors(readAll, &whole));
    EXPECT_EQ(whole.sum, 32U * 'x');

    cut();
    for (int time = 0; time < 2; ++time) {
        Range cutShort{data_, size_, 0};
        EXPECT_FALSE(RunCatchingBusErrors(readAll, &cutShort));
    }
    Range firstPage{data_, 4096, 0};
    EXPECT_TRUE(RunCatchingBusErrors(readAll, &firstPage));

    struct sigaction after {};
    ASSERT_EQ(sigaction(SIGBUS, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
    EXPECT_FALSE(busErrorBlocked());
}

// The same with SIGBUS blocked by the caller, which would have the process
// killed at the page; the caller's mask stands afterwards either way.
TEST_F(BusErrorGuard, CatchesABlockedBusErrorAndLeavesItBlocked)
{
    cut();
    EXPECT_EXIT(guardWithBusErrorBlocked(data_, size_), testing::ExitedWithCode(0),
                "^cut: caught, blocked: 1; first page: done, blocked: 1\n$");
}
