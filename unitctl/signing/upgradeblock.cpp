// SPDX-License-Identifier: MIT
#include "unitctl/signing/upgradeblock.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr uint8_t MAGIC[4] = {'U', 'S', 'I', 'G'};

// Offsets within the block.
constexpr unsigned AT_VERSION = 4;
constexpr unsigned AT_ALGORITHM = 5;
constexpr unsigned AT_KEY_ID = 6;
constexpr unsigned AT_LENGTH = 14;
constexpr unsigned AT_SIGNATURE = 22;
static_assert(AT_SIGNATURE + UPGRADE_SIGNATURE_SIZE == UPGRADE_BLOCK_SIZE);
static_assert(UPGRADE_BLOCK_OFFSET == UPGRADE_SIGN_OFFSET + UPGRADE_SIGN_SIZE);

uint64_t readLittle64(const uint8_t* bytes)
{
    uint64_t value = 0;
    for (unsigned i = 8; i-- > 0;)
        value = value << 8 | bytes[i];
    return value;
}

void writeLittle64(uint8_t* bytes, uint64_t value)
{
    for (unsigned i = 0; i < 8; ++i)
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

UpgradeBlockStatus UpgradeReadBlock(const uint8_t header[UPGRADE_HEADER_SIZE], UpgradeBlock& block)
{
    const uint8_t* at = header + UPGRADE_BLOCK_OFFSET;
    if (memcmp(at, MAGIC, sizeof MAGIC) != 0)
        return UpgradeBlockStatus::Missing;
    if (at[AT_VERSION] != UPGRADE_BLOCK_VERSION)
        return UpgradeBlockStatus::BadVersion;
    if (at[AT_ALGORITHM] != UPGRADE_ALGORITHM_ECDSA_P256)
        return UpgradeBlockStatus::BadAlgorithm;
    // Nothing rides along unsigned behind a block this build can read.
    for (unsigned i = UPGRADE_BLOCK_OFFSET + UPGRADE_BLOCK_SIZE; i < UPGRADE_HEADER_SIZE; ++i) {
        if (header[i] != 0)
            return UpgradeBlockStatus::NotZero;
    }
    memcpy(block.keyId, at + AT_KEY_ID, UPGRADE_KEY_ID_SIZE);
    block.length = readLittle64(at + AT_LENGTH);
    memcpy(block.signature, at + AT_SIGNATURE, UPGRADE_SIGNATURE_SIZE);
    return UpgradeBlockStatus::Valid;
}

void UpgradeWriteBlock(uint8_t header[UPGRADE_HEADER_SIZE], const UpgradeBlock& block)
{
    uint8_t* at = header + UPGRADE_BLOCK_OFFSET;
    memset(at, 0, UPGRADE_HEADER_SIZE - UPGRADE_BLOCK_OFFSET);
    memcpy(at, MAGIC, sizeof MAGIC);
    at[AT_VERSION] = UPGRADE_BLOCK_VERSION;
    at[AT_ALGORITHM] = UPGRADE_ALGORITHM_ECDSA_P256;
    memcpy(at + AT_KEY_ID, block.keyId, UPGRADE_KEY_ID_SIZE);
    writeLittle64(at + AT_LENGTH, block.length);
    memcpy(at + AT_SIGNATURE, block.signature, UPGRADE_SIGNATURE_SIZE);
}

const char* UpgradeBlockProblem(UpgradeBlockStatus status)
{
    switch (status) {
        case UpgradeBlockStatus::Valid:
            break;
        case UpgradeBlockStatus::Missing:
            return "no signature block";
        case UpgradeBlockStatus::BadVersion:
            return "malformed signature block: unknown format version";
        case UpgradeBlockStatus::BadAlgorithm:
            return "malformed signature block: unknown algorithm";
        case UpgradeBlockStatus::NotZero:
            return "malformed signature block: reserved bytes after it are not zero";
    }
    return "";
}

void UpgradeSignedMessage(uint64_t length, const uint8_t digest[UPGRADE_DIGEST_SIZE],
                          uint8_t message[UPGRADE_SIGNED_SIZE])
{
    constexpr size_t DOMAIN = sizeof UPGRADE_SIGNED_DOMAIN - 1;
    memcpy(message, UPGRADE_SIGNED_DOMAIN, DOMAIN);
    writeLittle64(message + DOMAIN, length);
    memcpy(message + DOMAIN + 8, digest, UPGRADE_DIGEST_SIZE);
}

void UpgradeKeyIdText(const uint8_t keyId[UPGRADE_KEY_ID_SIZE], char text[UPGRADE_KEY_ID_TEXT])
{
    const char* digits = "0123456789abcdef";
    for (size_t i = 0; i < UPGRADE_KEY_ID_SIZE; ++i) {
        text[2 * i] = digits[keyId[i] >> 4];
        text[2 * i + 1] = digits[keyId[i] & 0xf];
    }
    text[UPGRADE_KEY_ID_TEXT - 1] = '\0';
}

void UpgradeReportRefusal(UpgradeKeyVerdict verdict, const UpgradeBlock& block, uint64_t length)
{
    char id[UPGRADE_KEY_ID_TEXT];
    UpgradeKeyIdText(block.keyId, id);
    switch (verdict) {
        case UpgradeKeyVerdict::Accepted:
            break;
        case UpgradeKeyVerdict::UnknownKey:
            fprintf(stderr, "Upgrade: signed by an unknown key %s\n", id);
            break;
        case UpgradeKeyVerdict::OtherLength:
            fprintf(stderr, "Upgrade: the signature is for %llu bytes of content, not %llu\n",
                    static_cast<unsigned long long>(block.length), static_cast<unsigned long long>(length));
            break;
        case UpgradeKeyVerdict::BadSignature:
            fprintf(stderr, "Upgrade: bad signature by key %s\n", id);
            break;
    }
}
