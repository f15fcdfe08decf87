// SPDX-License-Identifier: MIT
#include "tests/support/system_fixture.h"
#include "unitctl/signing/vensaupgrade.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <regex>

using testsupport::readFile;
using testsupport::Result;
using testsupport::SystemTest;
using testsupport::upgradeContent;
using testsupport::writeFile;

namespace {

// The signature of `bytes` as this build computes it (checked against an
// independent AES in the unit tests).
std::string signatureOf(const std::string& bytes, const std::string& scratch)
{
    // The signing function reads from an open stream, so the bytes take a detour through
    // `scratch`; each call overwrites what was there.
    writeFile(scratch, bytes);
    FILE* file = fopen(scratch.c_str(), "rb");
    uint8_t sign[16] = {};
    EXPECT_EQ(UpgradeComputeSign(file, sign), UPGRADE_OK);
    (void)fclose(file);
    // The length is given explicitly because a signature may contain zero bytes, which would end a
    // plain C string early.
    return std::string(reinterpret_cast<const char*>(sign), 16);
}

// Formats each byte as a space and two lowercase hex digits, so the bytes 0x7a 0x21 become " 7a
// 21". The leading space is part of every cell, including the first.
std::string hexDumpCells(const std::string& bytes)
{
    const char* digits = "0123456789abcdef";
    std::string cells;
    // The loop variable is unsigned: where char is signed, a byte such as 0xff would otherwise
    // shift to a negative index into `digits`.
    for (unsigned char b : bytes) {
        cells += ' ';
        cells += digits[b >> 4];
        cells += digits[b & 0xf];
    }
    return cells;
}

}  // namespace

// An upgrade here is a 512-byte header followed by the content. makeUpgrade() has createsign
// produce the header and joins the two, and check() runs checksign on any such string, so a test
// can alter the bytes in between.
class UpgradeSign : public SystemTest {
protected:
    std::string file(const std::string& name) const { return dir_.file(name); }

    // createsign on `bytes`, then the header with the content behind it.
    std::string makeUpgrade(const std::string& bytes)
    {
        writeFile(file("content"), bytes);  // rewritten in place: the links stay
        Result r = unitctl({"createsign", file("content"), file("header")});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        return readFile(file("header")) + bytes;
    }

    // Uses a file of its own, so the content and header left by makeUpgrade() stay as they were.
    Result check(const std::string& upgrade) const
    {
        writeFile(file("upgrade"), upgrade);
        return unitctl({"checksign", file("upgrade")});
    }
};

TEST_F(UpgradeSign, HeaderIsTagSignatureAndZeros)
{
    // No content, 32 blocks of 16 bytes plus one byte, and exactly 2500 blocks.
    for (size_t size : {0, 513, 40000}) {
        SCOPED_TRACE(size);
        std::string bytes = upgradeContent(size);
        makeUpgrade(bytes);
        std::string header = readFile(file("header"));
        // Fatal on a mismatch, since the substr() calls below throw when the header is shorter
        // than their offset.
        ASSERT_EQ(header.size(), 512u);
        EXPECT_EQ(header.substr(0, 2), "\x7a\x21");
        EXPECT_EQ(header.substr(2, 16), signatureOf(bytes, file("scratch")));
        // The 2 tag bytes, 16 signature bytes and 494 zeros add up to 512.
        EXPECT_EQ(header.substr(18), std::string(494, '\0'));
        if (size == 0) {  // no block to MAC: the signature stays zero
            EXPECT_EQ(header.substr(2, 16), std::string(16, '\0'));
        }
    }
}

TEST_F(UpgradeSign, CheckAcceptsWhatCreateWroteWhateverTheReservedBytes)
{
    for (size_t size : {0, 100, 1024, 70000}) {
        SCOPED_TRACE(size);
        std::string upgrade = makeUpgrade(upgradeContent(size));
        Result r = check(upgrade);
        EXPECT_EQ(r.out, "Signature OK\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        // Offsets 18 and 511 are the first and last bytes behind the signature; changing them must
        // not affect the result.
        upgrade[18] = 1;
        upgrade[511] = '\xff';
        EXPECT_EQ(check(upgrade).status, 0);
    }
}

// A mismatch shows the stored signature only: the computed one would be a
// valid signature for the changed content.
TEST_F(UpgradeSign, ChangedContentIsRefusedShowingOnlyTheStoredSignature)
{
    std::string bytes = upgradeContent(2000);
    std::string upgrade = makeUpgrade(bytes);
    std::string stored = upgrade.substr(2, 16);
    // With 2000 bytes of content these are offsets 512, 1512 and 2511: the first content byte, one
    // in the middle and the last.
    for (size_t at : {size_t{512}, size_t{512 + 1000}, upgrade.size() - 1}) {
        SCOPED_TRACE(at);
        std::string changed = upgrade;
        changed[at] = static_cast<char>(changed[at] ^ 0x01);
        Result r = check(changed);
        EXPECT_EQ(r.out, "Signature invalid\n");
        EXPECT_EQ(r.status, 104);
        // regex_match has to cover the whole of stderr, so any extra line fails the test. The
        // expected text has two spaces after the colon, one from the pattern and one from the
        // first cell.
        EXPECT_TRUE(std::regex_match(r.err, std::regex("0x[0-9a-f]+: " + hexDumpCells(stored) + "\n"))) << r.err;
        std::string forged = signatureOf(changed.substr(512), file("scratch"));
        EXPECT_EQ(r.err.find(hexDumpCells(forged)), std::string::npos);
    }
}

TEST_F(UpgradeSign, CheckRefusesBrokenFiles)
{
    std::string upgrade = makeUpgrade(upgradeContent(600));
    writeFile(file("300"), upgrade.substr(0, 300));
    writeFile(file("511"), upgrade.substr(0, 511));
    // Only the order of the two tag bytes changes; length, signature and content stay valid, so
    // the refusal can come only from the tag.
    std::swap(upgrade[0], upgrade[1]);
    writeFile(file("swapped"), upgrade);
    ASSERT_EQ(mkdir(file("directory").c_str(), 0755), 0);
    struct Case {
        const char* name;
        std::string out;
        int status;
    };
    // A directory can be opened for reading but not read, so it ends with the short-header message
    // and 103, while the missing file gives 100.
    const Case cases[] = {
        {"300", "Upgrade: Can't read header iErr/512\n", 103},
        {"511", "Upgrade: Can't read header iErr/512\n", 103},
        {"swapped", "Upgrade: Invalid tag\n", 103},
        {"missing", "Upgrade: Can't open " + file("missing") + "\n", 100},
        {"directory", "Upgrade: Can't read header iErr/512\n", 103},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result r = unitctl({"checksign", file(c.name)});
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, c.status);
    }
}

TEST_F(UpgradeSign, CreateFailures)
{
    writeFile(file("content"), upgradeContent(1000));
    ASSERT_EQ(mkdir(file("directory").c_str(), 0755), 0);
    struct Case {
        const char* name;
        std::string input;
        std::string output;
        std::string out;
        int status;
    };
    // Opening /dev/full succeeds and writing to it fails for lack of space, which separates a
    // write error from an output that cannot be opened, though both give 102.
    const Case cases[] = {
        {"missing input", file("missing"), file("header"), "Can't open " + file("missing") + "\n", 100},
        {"output in a missing directory", file("content"), file("none/header"),
         "Can't open " + file("none/header") + " for writing\n", 102},
        {"full device", file("content"), "/dev/full", "Write errror\n", 102},
        {"unreadable input", file("directory"), file("header"), "", 103},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (void)remove(file("header").c_str());
        Result r = unitctl({"createsign", c.input, c.output});
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, c.status);
    }
    // A missing input leaves the output alone; a failed read leaves it empty.
    (void)remove(file("header").c_str());
    unitctl({"createsign", file("missing"), file("header")});
    struct stat st;
    EXPECT_NE(stat(file("header").c_str(), &st), 0);
    unitctl({"createsign", file("directory"), file("header")});
    EXPECT_EQ(readFile(file("header")), "");
    // Together with the empty content this shows that the output was created and then left without
    // a header.
    EXPECT_EQ(stat(file("header").c_str(), &st), 0);
}

// Under any name of the input, the output would be emptied before the input
// is read: refused before anything is truncated.
TEST_F(UpgradeSign, CreateRefusesToWriteOverItsInput)
{
    const std::string bytes = upgradeContent(1500);
    writeFile(file("content"), bytes);
    ASSERT_EQ(link(file("content").c_str(), file("hard").c_str()), 0);
    ASSERT_EQ(symlink(file("content").c_str(), file("soft").c_str()), 0);
    // The pairs cover the same path, another spelling of it, a hard link and a symbolic link, the
    // links in both directions. Comparing the names as text would catch only the first pair.
    const std::pair<std::string, std::string> names[] = {
        {file("content"), file("content")}, {file("content"), dir_.path() + "/./content"},
        {file("content"), file("hard")},    {file("hard"), file("content")},
        {file("content"), file("soft")},    {file("soft"), file("content")},
    };
    for (const auto& [input, output] : names) {
        SCOPED_TRACE(input + " -> " + output);
        writeFile(file("content"), bytes);  // rewritten in place: the links stay
        Result r = unitctl({"createsign", input, output});
        EXPECT_EQ(r.out, "Can't write " + output + ": it is the input file\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 102);
        // The status alone would not show whether the input had already been emptied before the
        // refusal.
        EXPECT_EQ(readFile(file("content")), bytes);
    }
}
