// SPDX-License-Identifier: MIT
#include "unitctl/signing/vensaupgrade.h"

#include "signkey.h"
#include "unitctl/signing/mappedfile.h"
#include "unitctl/signing/rijndael.h"

#include "tests/support/board_fixture.h"
#include "tests/support/upgrade_access.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

using testsupport::hexDigits;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::UsingAccess;
using testsupport::writeFile;

namespace {

std::string content(size_t n)
{
    std::string bytes(n, '\0');
    uint32_t x = 12345;
    for (char& c : bytes) {
        x = x * 1103515245 + 12345;
        c = static_cast<char>(x >> 23);
    }
    return bytes;
}

// What a reader that reads 512 bytes at a time into one buffer, zeroed once,
// hands to the MAC: every chunk padded with what the buffer held before.
std::string chunkStream(const std::string& bytes)
{
    std::string buffer(512, '\0');
    std::string stream;
    for (size_t at = 0; at < bytes.size(); at += 512) {
        buffer.replace(0, std::min<size_t>(512, bytes.size() - at), bytes, at, 512);
        stream += buffer;
    }
    return stream;
}

// The CBC-MAC by the openssl command (its last cipher block), or "" when the
// command cannot be run.
std::string opensslMac(const std::string& stream, const TempDir& dir)
{
    uint8_t iv[16];
    uint8_t key[16];
    UpgradeGetKey(iv, key);
    std::string in = dir.file("stream");
    std::string out = dir.file("cipher");
    writeFile(in, stream);
    std::vector<std::string> words = {
        "openssl", "enc", "-aes-128-cbc", "-nopad", "-K", hexDigits(key, 16), "-iv", hexDigits(iv, 16),
        "-in",     in,    "-out",         out};
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, "openssl", nullptr, nullptr, argv.data(), environ) != 0)
        return "";
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "";
    std::string cipher = readFile(out);
    if (cipher.size() < 16)
        return std::string(32, '0');  // no block: the signature stays zero
    return hexDigits(reinterpret_cast<const uint8_t*>(cipher.data()) + cipher.size() - 16, 16);
}

// A machine without the command must not pass these comparisons unchecked.
constexpr const char* OPENSSL_NEEDED = "the openssl command is needed (scripts/setup installs it)";

// The signature of the file at `path` from byte `from` on, the content taken
// `how` (else the build's way).
std::string computeSign(const std::string& path, std::optional<UpgradeAccess> how = {}, long from = 0)
{
    UsingAccess taken(how.value_or(UpgradeContentAccess()));
    FILE* file = fopen(path.c_str(), "rb");
    EXPECT_NE(file, nullptr);
    if (file == nullptr)
        return "";
    EXPECT_EQ(fseek(file, from, SEEK_SET), 0);
    uint8_t sign[16] = {};
    int result = UpgradeComputeSign(file, sign);
    EXPECT_EQ(ftell(file), static_cast<long>(readFile(path).size())) << "the file is left at its end";
    (void)fclose(file);
    EXPECT_EQ(result, UPGRADE_OK);
    return hexDigits(sign, 16);
}

// Runs SignData on one engine for its lifetime; false when there is none.
class UsingEngine {
public:
    explicit UsingEngine(SignEngine engine) : available_(SignDataUse(engine)) {}
    ~UsingEngine() { SignDataUse(initial_); }
    UsingEngine(const UsingEngine&) = delete;
    UsingEngine& operator=(const UsingEngine&) = delete;
    bool available() const { return available_; }

private:
    SignEngine initial_ = SignDataEngine();
    bool available_;
};

std::string computeSignOn(SignEngine engine, const std::string& path)
{
    UsingEngine chosen(engine);
    return chosen.available() ? computeSign(path) : "";
}

// Maps the windows of the content as mmap does, but the map call numbered
// `failing` (from 1) fails, and with `cutTo` the file at `path` is cut short
// to that size behind each map made.
struct MapFaults {
    int failing = 0;
    std::string path;
    off_t cutTo = -1;
    int calls = 0;
};
MapFaults mapFaults;

void* mapWithFaults(void* address, size_t length, int protection, int flags, int fd, off_t offset)
{
    if (++mapFaults.calls == mapFaults.failing) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    void* window = mmap(address, length, protection, flags, fd, offset);
    if (mapFaults.cutTo >= 0 && window != MAP_FAILED) {
        EXPECT_EQ(truncate(mapFaults.path.c_str(), mapFaults.cutTo), 0);
    }
    return window;
}

// Maps through mapWithFaults, with these faults, for its lifetime.
class MappingWithFaults {
public:
    explicit MappingWithFaults(int failing, const std::string& path = "", off_t cutTo = -1)
    {
        mapFaults = {failing, path, cutTo};
        FileWindowsUseMapper(mapWithFaults);
    }
    ~MappingWithFaults()
    {
        FileWindowsUseMapper(mmap);
        mapFaults = {};
    }
    MappingWithFaults(const MappingWithFaults&) = delete;
    MappingWithFaults& operator=(const MappingWithFaults&) = delete;
};

// Content of three map windows: two of 1 MiB and one of a chunk and 100 bytes.
constexpr size_t THREE_WINDOWS = (size_t{2} << 20) + 612;

}  // namespace

TEST(UpgradeGetKey, GivesTheBuildsSettings)
{
    uint8_t iv[16];
    uint8_t key[16];
    EXPECT_EQ(UpgradeGetKey(iv, key), 0);
    const uint8_t settingKey[16] = {UNITCTL_SIGN_KEY_BYTES};
    const uint8_t settingIv[16] = {UNITCTL_SIGN_IV_BYTES};
    EXPECT_EQ(hexDigits(key, 16), hexDigits(settingKey, 16));
    EXPECT_EQ(hexDigits(iv, 16), hexDigits(settingIv, 16));
}

// The signature checked against an independent AES: the openssl command over
// the chunk stream. The sizes cover no content, one short chunk, whole chunks,
// a short last chunk after whole ones (it takes the tail of the chunk before),
// short chunks right after a read of many chunks, and a short last chunk on
// either side of the edge of a map's window (1 MiB).
TEST(UpgradeComputeSign, EqualsOpensslCbcMacOfTheChunkStream)
{
    TempDir dir;
    ASSERT_NE(opensslMac(std::string(16, 'x'), dir), "") << OPENSSL_NEEDED;
    const size_t sizes[] = {0, 100, 512, 513, 1024, 32768 + 100, 65536, (1 << 20) + 100, (2 << 20) + 612};
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        std::string bytes = content(size);
        std::string path = dir.file("content");
        writeFile(path, bytes);
        std::string expected = opensslMac(chunkStream(bytes), dir);
        EXPECT_EQ(computeSign(path, UpgradeAccess::Map), expected) << "mapped";
        EXPECT_EQ(computeSign(path, UpgradeAccess::Read), expected) << "read";
    }
}

// The content starts where the stream stands: after a header, or anywhere,
// at an address a word load cannot take on the board.
TEST(UpgradeComputeSign, ContentFromAnyPositionOfTheFile)
{
    TempDir dir;
    ASSERT_NE(opensslMac(std::string(16, 'x'), dir), "") << OPENSSL_NEEDED;
    std::string bytes = content(3 * 4096 + 700);
    std::string path = dir.file("content");
    writeFile(path, bytes);
    for (long from : {1L, 3L, 512L, 4095L, 4096L + 512, 3L * 4096 + 200, 3L * 4096 + 700}) {
        SCOPED_TRACE(from);
        // At the end, no content: the signature stays zero, as openssl's does.
        std::string expected = opensslMac(chunkStream(bytes.substr(static_cast<size_t>(from))), dir);
        EXPECT_EQ(computeSign(path, UpgradeAccess::Map, from), expected) << "mapped";
        EXPECT_EQ(computeSign(path, UpgradeAccess::Read, from), expected) << "read";
    }
}

// The two padding rules spelled out, so that the stream above is the stored
// format and not just what the code does.
TEST(UpgradeComputeSign, ShortContentIsPaddedWithZerosALateShortChunkWithThePreviousChunk)
{
    TempDir dir;
    ASSERT_NE(opensslMac(std::string(16, 'x'), dir), "") << OPENSSL_NEEDED;
    std::string hundred = content(100);
    writeFile(dir.file("100"), hundred);
    EXPECT_EQ(computeSign(dir.file("100")), opensslMac(hundred + std::string(412, '\0'), dir));
    std::string bytes = content(513);
    writeFile(dir.file("513"), bytes);
    EXPECT_EQ(computeSign(dir.file("513")), opensslMac(bytes + bytes.substr(1, 511), dir));
}

// Either way of taking files: a directory cannot be mapped, so it is read.
TEST(UpgradeComputeSign, ReadErrorGives103)
{
    TempDir dir;
    for (UpgradeAccess how : {UpgradeAccess::Map, UpgradeAccess::Read}) {
        UsingAccess taken(how);
        FILE* directory = fopen(dir.path().c_str(), "rb");  // opens; reading fails with EISDIR
        ASSERT_NE(directory, nullptr);
        uint8_t sign[16] = {};
        EXPECT_EQ(UpgradeComputeSign(directory, sign), UPGRADE_ERR_READ);
        EXPECT_EQ(errno, EISDIR);
        (void)fclose(directory);
    }
}

// A mapped page that cannot be read (the file cut short behind the map) is
// a read error: going on by reading would sign what is left of the file.
TEST(UpgradeComputeSign, MappedPageThatCannotBeReadGives103)
{
    TempDir dir;
    std::string path = dir.file("content");
    writeFile(path, content(THREE_WINDOWS));
    UsingAccess mapped(UpgradeAccess::Map);
    MappingWithFaults cutShort(0, path, 4096);
    FILE* file = fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    uint8_t sign[16] = {};
    EXPECT_EQ(UpgradeComputeSign(file, sign), UPGRADE_ERR_READ);
    EXPECT_EQ(mapFaults.calls, 1) << "it stops at the window";
    (void)fclose(file);
}

// A window that cannot be mapped, the first or after others, is read from
// its start on, and the signature is the one of reading it all.
TEST(UpgradeComputeSign, AWindowThatCannotBeMappedIsReadFromItsStart)
{
    TempDir dir;
    std::string path = dir.file("content");
    writeFile(path, content(THREE_WINDOWS));
    std::string expected = computeSign(path, UpgradeAccess::Read);
    for (int failing : {1, 2, 3}) {
        SCOPED_TRACE(failing);
        MappingWithFaults faults(failing);
        EXPECT_EQ(computeSign(path, UpgradeAccess::Map), expected);
        EXPECT_EQ(mapFaults.calls, failing) << "no map after the failed one";
    }
}

// The AES instructions and the tables sign every kind of content alike: the
// chunk rules at either end of a read (UPGRADE_READ_SIZE) included.
TEST(UpgradeComputeSign, BothEnginesGiveTheSameSignatureForEveryContentClass)
{
    if (!UsingEngine(SignEngine::AesNi).available())
        GTEST_SKIP() << "no AES instructions here";
    TempDir dir;
    constexpr size_t READ = UPGRADE_READ_SIZE;
    const size_t sizes[] = {0,          1,
                            100,        511,
                            512,        513,
                            1024,       5 * 512 + 17,
                            READ - 1,   READ,
                            READ + 1,   READ + 511,
                            READ + 512, 2 * READ - 300,
                            2 * READ,   (5 << 20) + 123};
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        std::string path = dir.file("content");
        writeFile(path, content(size));
        EXPECT_EQ(computeSignOn(SignEngine::AesNi, path), computeSignOn(SignEngine::Table, path));
    }
}

// Lengths at random (the seed is in the failure message), each engine against
// OpenSSL's AES-128-CBC over the chunk stream.
TEST(UpgradeComputeSign, RandomLengthsOnEveryEngineEqualOpenssl)
{
    TempDir dir;
    ASSERT_NE(opensslMac(std::string(16, 'x'), dir), "") << OPENSSL_NEEDED;
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    std::uniform_int_distribution<size_t> length(0, size_t{3} * UPGRADE_READ_SIZE);
    for (int round = 0; round < 12; ++round) {
        std::string bytes = content(length(random));
        SCOPED_TRACE(bytes.size());
        std::string path = dir.file("content");
        writeFile(path, bytes);
        std::string expected = opensslMac(chunkStream(bytes), dir);
        for (SignEngine engine : {SignEngine::Table, SignEngine::AesNi}) {
            if (UsingEngine(engine).available()) {
                EXPECT_EQ(computeSignOn(engine, path), expected) << (engine == SignEngine::Table ? "table" : "AES-NI");
            }
        }
        EXPECT_EQ(computeSign(path, UpgradeAccess::Read), expected) << "read";
    }
}
