// SPDX-License-Identifier: MIT
#include "util/utildebug.h"
#include "tests/support/capture.h"

#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Checks the exact text that FileDumpData and DumpData print for a buffer. As each printed line
// starts with the memory address of its first byte, the expected text can't be a fixed string:
// addressOf and hexLine build it from the very vector that is dumped. The output is caught in a
// memory stream, whose text and size are final only after fclose and whose buffer the caller must
// free.
std::string dump(const std::vector<unsigned char>& bytes, int showChars)
{
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    FileDumpData(out, bytes.data(), static_cast<unsigned>(bytes.size()), showChars);
    fclose(out);
    std::string result(text, size);
    free(text);
    return result;
}

// A copy of the vector would lie at another address, so pass the dumped one itself, and don't
// resize it in between.
std::string addressOf(const std::vector<unsigned char>& bytes, size_t index)
{
    char text[32];
    snprintf(text, sizeof text, "%p: ", static_cast<const void*>(bytes.data() + index));
    return text;
}

std::string hexLine(const std::vector<unsigned char>& bytes, size_t from, size_t count)
{
    std::string line;
    char cell[8];
    for (size_t i = from; i < from + count; ++i) {
        snprintf(cell, sizeof cell, " %02x", bytes[i]);
        line += cell;
    }
    return line;
}

// Each fill value becomes one full line of 16 bytes: blocks({0, 0x41, 0}) gives 48 bytes with the
// 0x41 line in the middle.
std::vector<unsigned char> blocks(std::initializer_list<unsigned char> fills)
{
    std::vector<unsigned char> bytes;
    for (unsigned char fill : fills)
        bytes.insert(bytes.end(), 16, fill);
    return bytes;
}

}  // namespace

TEST(HexDump, EmptyBufferIsTheAddressAlone)
{
    // One element gives data() a real address to print, while the length passed is 0. The dump
    // helper would pass 1.
    std::vector<unsigned char> none(1);
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    FileDumpData(out, none.data(), 0, 0);
    fclose(out);
    EXPECT_EQ(std::string(text, size), addressOf(none, 0) + "\n");
    free(text);
}

TEST(HexDump, SixteenBytesALineEachLineWithItsAddress)
{
    std::vector<unsigned char> bytes(17);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(i);
    // 17 bytes make one full line and a second one holding just byte 16, printed as 10 in hex.
    EXPECT_EQ(dump(bytes, 0), addressOf(bytes, 0) + hexLine(bytes, 0, 16) + "\n" + addressOf(bytes, 16) + " 10\n");
    // Pins hexLine to literal text, so that a mistake in the helper can't hide in the expected
    // value.
    EXPECT_EQ(addressOf(bytes, 0) + hexLine(bytes, 0, 16),
              addressOf(bytes, 0) + " 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f");
}

TEST(HexDump, CharacterFlagShowsPrintableBytes)
{
    std::vector<unsigned char> bytes = {0x41, 0x42, 0x01, 0x7E, 0x7F};
    // A printable byte fills the two digit columns as its character and a blank. 0x7E is the last
    // printable code; 0x7F stays in hex.
    EXPECT_EQ(dump(bytes, 1), addressOf(bytes, 0) + " A  B  01 ~  7f\n");
}

TEST(HexDump, ZeroLinesAfterTheFirstWholeZeroLineAreLeftOut)
{
    struct Case {
        std::vector<unsigned char> bytes;
        std::vector<size_t> printedLines;
    };
    std::vector<unsigned char> zeroTail = blocks({0x00});
    zeroTail.insert(zeroTail.end(), {0x00, 0x00, 0x00});  // partial zero line
    std::vector<unsigned char> partialFirst = blocks({0x41});
    partialFirst.insert(partialFirst.end(), 5, 0x00);
    // Suppression, once on, outlasts other data: in {0, 0x41, 0} the last line is left out
    // although it doesn't follow a zero line directly.
    const Case cases[] = {
        {blocks({0, 0, 0}), {0}},
        {blocks({0, 0x41, 0}), {0, 1}},
        {blocks({0x41, 0, 0}), {0, 1}},
        {blocks({0, 0x41, 0, 0x42}), {0, 1, 3}},
        {zeroTail, {0}},
        {partialFirst, {0, 1}},  // a partial zero line never switches suppression on
    };
    for (const Case& c : cases) {
        std::string expected;
        for (size_t line : c.printedLines) {
            size_t from = line * 16;
            size_t count = std::min<size_t>(16, c.bytes.size() - from);
            // Newlines stand only between printed lines, so a line left out leaves neither a gap
            // nor a marker.
            expected += (expected.empty() ? "" : "\n") + addressOf(c.bytes, from) + hexLine(c.bytes, from, count);
        }
        EXPECT_EQ(dump(c.bytes, 0), expected + "\n");
    }
}

TEST(HexDump, DumpDataWritesToStandardErrorOnly)
{
    std::vector<unsigned char> bytes = {1, 2};
    testsupport::Output o = testsupport::captured([&] { DumpData(bytes.data(), 2, 0); });
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, addressOf(bytes, 0) + " 01 02\n");
}
