// SPDX-License-Identifier: MIT
// The board's SHA-256 against the standard's own examples, whatever the
// pieces it is given in and wherever they lie.
#include "unitctl/signing/sha256.h"

#include "tests/support/board_fixture.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using testsupport::hexDigits;

namespace {

std::string digestOf(const std::string& message, size_t piece)
{
    Sha256 sha;
    for (size_t at = 0; at < message.size(); at += piece)
        sha.update(message.data() + at, std::min(piece, message.size() - at));
    uint8_t digest[Sha256::DIGEST_SIZE];
    sha.finish(digest);
    return hexDigits(digest, sizeof digest);
}

}  // namespace

// The examples of FIPS 180-4 and its companion vectors: the empty message,
// one block, a padding that takes a second block, and a million bytes.
TEST(Sha256, StandardExamplesInPiecesOfEverySize)
{
    const struct {
        std::string message;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrst"
         "nopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        for (size_t piece : {size_t{1}, size_t{3}, size_t{63}, size_t{64}, size_t{65}, size_t{1000000}}) {
            SCOPED_TRACE(std::to_string(c.message.size()) + " bytes in pieces of " + std::to_string(piece));
            EXPECT_EQ(digestOf(c.message, piece), c.digest);
        }
    }
}

// Blocks are hashed where they lie when word-aligned, and copied first when
// not: every start gives the same digest; a finish starts a new digest.
TEST(Sha256, AnyAlignmentAndAFreshStartAfterFinish)
{
    std::vector<uint8_t> bytes(300 + 4);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 13 + 5);
    uint8_t first[Sha256::DIGEST_SIZE];
    Sha256Of(bytes.data() + 4, 300, first);
    for (size_t start = 1; start < 4; ++start) {
        std::vector<uint8_t> shifted(start + 300);
        std::copy(bytes.begin() + 4, bytes.end(), shifted.begin() + static_cast<long>(start));
        uint8_t digest[Sha256::DIGEST_SIZE];
        Sha256Of(shifted.data() + start, 300, digest);
        EXPECT_EQ(hexDigits(digest, sizeof digest), hexDigits(first, sizeof first)) << "start " << start;
    }
    Sha256 sha;
    uint8_t digest[Sha256::DIGEST_SIZE];
    sha.update("stale", 5);
    sha.finish(digest);
    sha.update("abc", 3);
    sha.finish(digest);
    EXPECT_EQ(hexDigits(digest, sizeof digest), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}
