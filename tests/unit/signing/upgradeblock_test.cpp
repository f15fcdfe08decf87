// SPDX-License-Identifier: MIT
// The signature block's bytes, the key id, and the board's ECDSA P-256 as
// it is built (BearSSL's i31 verifier on its m31 curve code) against the
// standard vectors.
#include "unitctl/signing/upgradeblock.h"

#include "unitctl/signing/keycheck.h"
#include "unitctl/signing/sha256.h"

#include <bearssl.h>
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> bytesOf(const std::string& hexText)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hexText.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoul(hexText.substr(i, 2), nullptr, 16)));
    return bytes;
}

UpgradeBlock sampleBlock()
{
    UpgradeBlock block{{1, 2, 3, 4, 5, 6, 7, 8}, 0x0102030405, {}};
    for (unsigned i = 0; i < UPGRADE_SIGNATURE_SIZE; ++i)
        block.signature[i] = static_cast<uint8_t>(0xa0 + i);
    return block;
}

}  // namespace

// Written at offset 18 as the format says, every other reserved byte zero,
// the tag and the MAC untouched; read back the same.
TEST(UpgradeBlock, LaidOutAsTheFormatSays)
{
    uint8_t header[UPGRADE_HEADER_SIZE];
    memset(header, 0xee, sizeof header);
    UpgradeWriteBlock(header, sampleBlock());
    std::vector<uint8_t> expected(UPGRADE_HEADER_SIZE, 0);
    memset(expected.data(), 0xee, 18);
    const std::vector<uint8_t> fields = bytesOf(
        "5553494701010102030405060708"
        "0504030201000000");
    std::copy(fields.begin(), fields.end(), expected.begin() + 18);
    for (unsigned i = 0; i < UPGRADE_SIGNATURE_SIZE; ++i)
        expected[40 + i] = static_cast<uint8_t>(0xa0 + i);
    EXPECT_EQ(std::vector<uint8_t>(header, header + sizeof header), expected);

    UpgradeBlock read{};
    ASSERT_EQ(UpgradeReadBlock(header, read), UpgradeBlockStatus::Valid);
    UpgradeBlock sample = sampleBlock();
    EXPECT_EQ(read.length, sample.length);
    EXPECT_EQ(memcmp(read.keyId, sample.keyId, sizeof read.keyId), 0);
    EXPECT_EQ(memcmp(read.signature, sample.signature, sizeof read.signature), 0);
}

TEST(UpgradeBlock, WhatIsNotABlockThisBuildReads)
{
    const struct {
        unsigned at;
        uint8_t value;
        UpgradeBlockStatus status;
    } cases[] = {
        {18, 'u', UpgradeBlockStatus::Missing},    {21, 0, UpgradeBlockStatus::Missing},
        {22, 2, UpgradeBlockStatus::BadVersion},   {22, 0, UpgradeBlockStatus::BadVersion},
        {23, 2, UpgradeBlockStatus::BadAlgorithm}, {104, 1, UpgradeBlockStatus::NotZero},
        {511, 0x80, UpgradeBlockStatus::NotZero},  {103, 0, UpgradeBlockStatus::Valid},
        {0, 0x21, UpgradeBlockStatus::Valid},  // the tag is not the block's business
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("byte " + std::to_string(c.at) + " = " + std::to_string(c.value));
        uint8_t header[UPGRADE_HEADER_SIZE] = {};
        UpgradeWriteBlock(header, sampleBlock());
        header[c.at] = c.value;
        UpgradeBlock block{};
        EXPECT_EQ(UpgradeReadBlock(header, block), c.status);
    }
    uint8_t zeros[UPGRADE_HEADER_SIZE] = {};
    UpgradeBlock block{};
    EXPECT_EQ(UpgradeReadBlock(zeros, block), UpgradeBlockStatus::Missing);
    EXPECT_STREQ(UpgradeBlockProblem(UpgradeBlockStatus::Missing), "no signature block");
}

// The message: the domain string, the length in 8 little-endian bytes, the
// content's digest.
TEST(UpgradeBlock, SignedMessage)
{
    uint8_t digest[UPGRADE_DIGEST_SIZE];
    for (unsigned i = 0; i < sizeof digest; ++i)
        digest[i] = static_cast<uint8_t>(i);
    uint8_t message[UPGRADE_SIGNED_SIZE];
    UpgradeSignedMessage(0x1122334455, digest, message);
    std::string expected = "unitctl upgrade signature v1";
    expected += std::string("\x55\x44\x33\x22\x11\0\0\0", 8);
    expected += std::string(reinterpret_cast<const char*>(digest), sizeof digest);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(message), sizeof message), expected);
}

// The id of tests/system/upgradekeys/first.pub is what
//   openssl pkey -pubin -in first.pub -outform DER | sha256sum
// begins with.
TEST(UpgradeBlock, KeyIdIsTheStartOfTheDigestOfTheKeysDer)
{
    const std::vector<uint8_t> point = bytesOf(
        "04bde6223f2b151e9925caf624705766241ec63d7626b324658e701d38f05cdd7349dec82f6fe642ed55e5d19fe1cdf0"
        "f5c91c7069c95977053e5d68c0dd804a0a");
    uint8_t id[UPGRADE_KEY_ID_SIZE];
    UpgradeKeyId(point.data(), id);
    char text[UPGRADE_KEY_ID_TEXT];
    UpgradeKeyIdText(id, text);
    EXPECT_STREQ(text, "e5d3cbdb45bc6c05");
}

// RFC 6979, A.2.5: the P-256 key and its SHA-256 signatures of "sample" and
// "test"; any byte of a signature, the hash or the key changed fails.
TEST(UpgradeEcdsa, StandardVectorsOfP256WithSha256)
{
    const std::vector<uint8_t> key = bytesOf(
        "04"
        "60fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6"
        "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299");
    const struct {
        const char* message;
        const char* signature;
    } cases[] = {
        {"sample",
         "efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716"
         "f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8"},
        {"test",
         "f1abb023518351cd71d881567b1ea663ed3efcf6c5132b354f28d3b0b7d38367"
         "019f4113742a2b14bd25926b49c649155f267e60d3814b4c0cc84250e46f0083"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        uint8_t hash[Sha256::DIGEST_SIZE];
        Sha256Of(c.message, strlen(c.message), hash);
        std::vector<uint8_t> point = key;
        std::vector<uint8_t> signature = bytesOf(c.signature);
        auto verifies = [&] {
            br_ec_public_key pk{BR_EC_secp256r1, point.data(), point.size()};
            return br_ecdsa_i31_vrfy_raw(&br_ec_p256_m31, hash, sizeof hash, &pk, signature.data(), signature.size()) ==
                   1;
        };
        EXPECT_TRUE(verifies());
        for (uint8_t* byte : {&signature[0], &signature[63], &hash[31], &point[1], &point[64]}) {
            *byte ^= 0x01;
            EXPECT_FALSE(verifies());
            *byte ^= 0x01;
        }
    }
}
