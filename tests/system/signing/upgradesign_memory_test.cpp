// SPDX-License-Identifier: MIT
// upgradesign leaves no copy of a signing key in the process when it is
// done: the pair it signed with and the table ciphers' round keys are zero,
// and no text of the key file it read is left in writable memory.
#include "tests/support/board_fixture.h"
#include "unitctl/signing/rijndael-onetable.h"
#include "unitctl/signing/rijndael.h"
#include "unitctl/signing/vensaupgrade.h"
#include "upgradesign/upgradesign.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

using testsupport::TempDir;
using testsupport::writeFile;

int runUpgradesign(std::vector<std::string> words)
{
    words.insert(words.begin(), "upgradesign");
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    return UpgradesignMain(static_cast<int>(words.size()), argv.data());
}

// Key files of the text test, in read-only memory only and written straight
// from there: a copy in writable memory is one the command left. Digits of
// no pattern, which nothing else in the process holds.
constexpr std::string_view KEY_FILE = "9c1f4e7a02b85d36e1a94f0c7b2d8e53\n4a7e09d2c5f31b86e0d74a9c2f5b1e38\n";
constexpr std::string_view KEY_FILE_THIRD_VALUE =
    "# a comment\n"
    "71d0b3e98a2c64f5e7193c0a8d4b26f1\n"
    "3e85c1a07f9d24b6a5e08c3719d2f64b\n"
    "d62a9f04c7e1b38a5f0c9e2d71b4a863\n";

// A private key of the memory test alone, in PEM.
constexpr std::string_view PRIVATE_KEY =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgQVRqBvWRe31kzdIC\n"
    "hUcXfUnkMwVUE+9D1kyEwUS97CChRANCAAQ5q3JUUH3VGHh48+MpRmpI+txkyhxo\n"
    "37kdlV38nM1KLAZNF7IrTPHzyAcOAhm3dme0sJQJqOEgQpmeupNdQORL\n"
    "-----END PRIVATE KEY-----\n";

void writeKeyFile(const std::string& path, std::string_view text)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    EXPECT_EQ(close(fd), 0);
}

// A stretch this long of the key file's text is a copy of it, in any
// alignment: the 16 bytes of a vector register saved to the stack included.
constexpr size_t COPY = 16;

bool isCopyAt(const char* at, std::string_view text)
{
    for (size_t from = 0; from + COPY <= text.size(); ++from)
        if (memcmp(at, text.data() + from, COPY) == 0)
            return true;
    return false;
}

struct Mapping {
    uintptr_t start = 0;
    uintptr_t end = 0;
    char name[64] = {};  // "[stack]", "[heap]", a library's path; empty for anonymous memory
};

// The readable and writable mappings of this process, at most `most` of them,
// found without allocating: a freed buffer that held the text would be handed
// out again, and written over, before the scan got to it.
size_t writableMappings(Mapping* found, size_t most)
{
    static char maps[size_t{1} << 16];
    int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    size_t length = 0;
    ssize_t got = 0;
    while (fd >= 0 && length + 1 < sizeof maps && (got = read(fd, maps + length, sizeof maps - 1 - length)) > 0)
        length += static_cast<size_t>(got);
    (void)close(fd);
    maps[length] = '\0';
    size_t count = 0;
    for (char* line = strtok(maps, "\n"); line != nullptr && count < most; line = strtok(nullptr, "\n")) {
        Mapping mapping;
        char permissions[5] = {};
        if (sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %4s %*s %*s %*s %63s", &mapping.start, &mapping.end, permissions,
                   mapping.name) >= 3 &&
            strncmp(permissions, "rw", 2) == 0)
            found[count++] = mapping;
    }
    return count;
}

// Where writable memory holds a copy of some of `text`: the mapping, the
// offset in it and the length.
std::vector<std::string> copiesOf(std::string_view text)
{
    static Mapping mappings[1024];
    size_t count = writableMappings(mappings, std::size(mappings));
    std::vector<std::string> copies;
    for (const Mapping& mapping : std::span(mappings, count)) {
        uintptr_t at = mapping.start;
        while (at + COPY <= mapping.end) {
            uintptr_t from = at;
            while (at + COPY <= mapping.end && isCopyAt(reinterpret_cast<const char*>(at), text))
                ++at;
            if (at > from)
                copies.push_back(std::string(mapping.name) + " +" + std::to_string(from - mapping.start) + ": " +
                                 std::to_string(at - from + COPY - 1) + " bytes");
            else
                ++at;
        }
    }
    return copies;
}

}  // namespace

TEST(UpgradesignMemory, NoKeyIsLeftAfterACommandOnEitherEngine)
{
    TempDir dir;
    writeFile(dir.file("content"), std::string(5000, 'u'));
    writeFile(dir.file("product.key"), "00112233445566778899aabbccddeeff\nffeeddccbbaa99887766554433221100\n");
    const SignEngine engines[] = {SignEngine::Table, SignEngine::AesNi};
    for (SignEngine engine : engines) {
        if (!SignDataUse(engine))
            continue;  // no AES instructions here
        SCOPED_TRACE(engine == SignEngine::Table ? "tables" : "AES instructions");
        // The board's cipher keeps the schedule of the last key it was given
        // (on the host it runs only when called).
        const uint8_t key[16] = {1, 2, 3};
        uint8_t block[16] = {};
        SignDataOneTable(key, block, sizeof block, block, block);
        ASSERT_EQ(runUpgradesign({"--key-file", dir.file("product.key"), "create", dir.file("content"), dir.file("h")}),
                  0);
        auto zero = [](auto value) { return value == 0; };
        EXPECT_TRUE(std::all_of(std::begin(UpgradeSignKey), std::end(UpgradeSignKey), zero));
        EXPECT_TRUE(std::all_of(std::begin(UpgradeSignIv), std::end(UpgradeSignIv), zero));
        EXPECT_TRUE(std::all_of(std::begin(rk), std::end(rk), zero));
        const auto* board = reinterpret_cast<const uint8_t*>(&oneTableSchedule);
        EXPECT_TRUE(std::all_of(board, board + sizeof oneTableSchedule, zero)) << "the board's schedule";
    }
}

// The key file's text is in no buffer of the reader's or the C library's, nor
// on the stack below here, where the command's calls left their frames: at a
// function's first call, lazy binding's resolver would save there the vector
// registers, with text that a copy or a scan had left in them. A refused file
// ends the command at once, before the signing's buffers are laid over the
// reader's frames.
TEST(UpgradesignMemory, NoTextOfTheKeyFileIsLeftAfterACommand)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator and shadow memory are not the tool's";
#endif
    TempDir dir;
    writeFile(dir.file("content"), std::string(5000, 'u'));
    const struct {
        const char* what;
        std::string_view text;
        int status;
    } cases[] = {{"a good key file", KEY_FILE, 0}, {"a key file refused", KEY_FILE_THIRD_VALUE, 2}};
    for (const auto& keyFile : cases) {
        SCOPED_TRACE(keyFile.what);
        writeKeyFile(dir.file("product.key"), keyFile.text);
        ASSERT_EQ(runUpgradesign({"--key-file", dir.file("product.key"), "create", dir.file("content"), dir.file("h")}),
                  keyFile.status);
        std::vector<std::string> copies = copiesOf(keyFile.text);
        EXPECT_TRUE(copies.empty()) << "copies in: " << ::testing::PrintToString(copies);
    }
}

// The same of a private key file that signs the header's block.
TEST(UpgradesignMemory, NoTextOfThePrivateKeyIsLeftAfterSigning)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator and shadow memory are not the tool's";
#endif
    TempDir dir;
    writeFile(dir.file("content"), std::string(5000, 'u'));
    writeKeyFile(dir.file("signing.key"), PRIVATE_KEY);
    ASSERT_EQ(runUpgradesign({"--sign-key", dir.file("signing.key"), "create", dir.file("content"), dir.file("h")}), 0);
    std::vector<std::string> copies = copiesOf(PRIVATE_KEY);
    EXPECT_TRUE(copies.empty()) << "copies in: " << ::testing::PrintToString(copies);
}
