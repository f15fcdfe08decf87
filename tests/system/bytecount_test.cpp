// SPDX-License-Identifier: MIT
#include "tests/support/board_fixture.h"
#include "tests/support/process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::Result;
using testsupport::run;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// Runs the bytecount tool on files made in a temporary directory and compares its output, error
// text and status with what the file system says. A size goes to standard output alone; a path or
// output failure gives a message on standard error and a nonzero status.
const std::string USAGE_TEXT = "bytecount <filename>\nReturns file size in bytes\n";

}  // namespace

TEST(Bytecount, WrongArgumentCountPrintsUsageWithStatusZero)
{
    // The first element names its type because a nested brace list alone gives the loop nothing to
    // deduce from.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"a", "b"}}) {
        Result r = run("bytecount", args);
        EXPECT_EQ(r.out, USAGE_TEXT);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
}

// The link's own size would be 4, the length of its target "five"; the expected 5 shows that the
// link is followed.
TEST(Bytecount, PrintsTheSizeOfTheFileALinkPointsTo)
{
    TempDir dir;
    writeFile(dir.file("empty"), "");
    writeFile(dir.file("five"), "12345");
    ASSERT_EQ(symlink("five", dir.file("link").c_str()), 0);
    EXPECT_EQ(run("bytecount", {dir.file("empty")}).out, "0\n");
    EXPECT_EQ(run("bytecount", {dir.file("five")}).out, "5\n");
    Result r = run("bytecount", {dir.file("link")});
    EXPECT_EQ(r.out, "5\n");
    EXPECT_EQ(r.status, 0);
}

// A size cut to 32 bits would print 1073741825, which is 5368709121 - 4294967296.
TEST(Bytecount, SizesBeyondFourGibibytesArePrintedWhole)
{
    TempDir dir;
    int fd = open(dir.file("sparse").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 5368709121LL), 0);  // 5 GiB + 1, sparse
    close(fd);
    Result r = run("bytecount", {dir.file("sparse")});
    EXPECT_EQ(r.out, "5368709121\n");
    EXPECT_EQ(r.status, 0);
}

// The expected size is read at run time, since it differs between file systems.
TEST(Bytecount, DirectoryGivesTheSizeTheFileSystemReports)
{
    TempDir dir;
    struct stat status {};
    ASSERT_EQ(stat(dir.path().c_str(), &status), 0);
    EXPECT_EQ(run("bytecount", {dir.path()}).out, std::to_string(status.st_size) + "\n");
}

TEST(Bytecount, PathThatCannotBeExaminedIsAnErrorNotASize)
{
    TempDir dir;
    std::string missing = dir.file("missing");
    Result r = run("bytecount", {missing});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "bytecount: " + missing + ": No such file or directory\n");
    EXPECT_NE(r.status, 0);
}

// Writes to /dev/full fail with "No space left on device", so the tool must notice that its result
// was lost.
TEST(Bytecount, SizeThatCannotBeWrittenIsAnError)
{
    TempDir dir;
    writeFile(dir.file("five"), "12345");
    Result r = run("bytecount", {dir.file("five")}, "", "/dev/full");
    EXPECT_EQ(r.err, "bytecount: standard output: No space left on device\n");
    EXPECT_NE(r.status, 0);
}
