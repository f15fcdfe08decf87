// SPDX-License-Identifier: MIT
// The public-key signature block, in the header's reserved bytes (see
// upgradeblock(5)). The build host writes it; a board built with upgrade keys
// requires it beside the MAC, and every other board never reads those bytes.
//
//   header offset  size  field
//   18             4     magic "USIG"
//   22             1     format version, 1
//   23             1     algorithm, 1: ECDSA P-256 over SHA-256
//   24             8     key id: the first 8 bytes of the SHA-256 of the key's
//                        DER SubjectPublicKeyInfo
//   32             8     content length, unsigned little-endian
//   40             64    signature r, then s, 32 bytes each, big-endian
//   104            408   zero
//
// The key signs the message of UpgradeSignedMessage: a string naming this
// format, the content's length and the SHA-256 digest of the content.
#pragma once

#include "unitctl/signing/vensaupgrade.h"

#include <cstddef>
#include <cstdint>

constexpr unsigned UPGRADE_BLOCK_OFFSET = 18;
constexpr unsigned UPGRADE_BLOCK_SIZE = 86;
constexpr unsigned UPGRADE_BLOCK_VERSION = 1;
constexpr unsigned UPGRADE_ALGORITHM_ECDSA_P256 = 1;
constexpr unsigned UPGRADE_KEY_ID_SIZE = 8;
constexpr unsigned UPGRADE_SIGNATURE_SIZE = 64;
constexpr unsigned UPGRADE_DIGEST_SIZE = 32;
// An uncompressed P-256 point: 04, x, y.
constexpr unsigned UPGRADE_PUBLIC_KEY_SIZE = 65;

// A block as this build reads and writes it: its version and algorithm are
// the ones above, which are all it knows.
struct UpgradeBlock {
    uint8_t keyId[UPGRADE_KEY_ID_SIZE];
    uint64_t length;
    uint8_t signature[UPGRADE_SIGNATURE_SIZE];
};

enum class UpgradeBlockStatus {
    Valid,
    Missing,     // no magic: a file signed by its MAC alone
    BadVersion,  // a format this build does not know
    BadAlgorithm,
    NotZero,  // reserved bytes after the block that are not zero
};

// The block of `header`, into `block` when it is Valid.
UpgradeBlockStatus UpgradeReadBlock(const uint8_t header[UPGRADE_HEADER_SIZE], UpgradeBlock& block);

// Puts `block` into `header`, the reserved bytes after it zero; the tag and
// the MAC are left as they are.
void UpgradeWriteBlock(uint8_t header[UPGRADE_HEADER_SIZE], const UpgradeBlock& block);

// Why a block is unusable, for a person: "no signature block", ...
const char* UpgradeBlockProblem(UpgradeBlockStatus status);

// What the key signs (its SHA-256 is the ECDSA message hash).
constexpr char UPGRADE_SIGNED_DOMAIN[] = "unitctl upgrade signature v1";
constexpr size_t UPGRADE_SIGNED_SIZE = sizeof UPGRADE_SIGNED_DOMAIN - 1 + 8 + UPGRADE_DIGEST_SIZE;
void UpgradeSignedMessage(uint64_t length, const uint8_t digest[UPGRADE_DIGEST_SIZE],
                          uint8_t message[UPGRADE_SIGNED_SIZE]);

// The DER SubjectPublicKeyInfo of a P-256 key is this prefix and the point.
constexpr uint8_t UPGRADE_P256_SPKI_PREFIX[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                                0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                                0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};

// A key id as people see it: 16 lower-case hex digits and a NUL.
constexpr size_t UPGRADE_KEY_ID_TEXT = size_t{2} * UPGRADE_KEY_ID_SIZE + 1;
void UpgradeKeyIdText(const uint8_t keyId[UPGRADE_KEY_ID_SIZE], char text[UPGRADE_KEY_ID_TEXT]);

// What a key check finds of a block.
enum class UpgradeKeyVerdict {
    Accepted,
    UnknownKey,    // none of the check's keys has the block's key id
    OtherLength,   // the block was made for content of another length
    BadSignature,  // the key did not sign this content
};

// Why a check refused a block, on standard error, in one line; `length` is
// the content's.
void UpgradeReportRefusal(UpgradeKeyVerdict verdict, const UpgradeBlock& block, uint64_t length);

// Something that takes the content as the MAC reads it, in order and once:
// the digest of a public-key signature.
class UpgradeContentSink {
public:
    virtual void take(const uint8_t* data, size_t size) = 0;

protected:
    UpgradeContentSink() = default;
    UpgradeContentSink(const UpgradeContentSink&) = default;
    UpgradeContentSink& operator=(const UpgradeContentSink&) = default;
    ~UpgradeContentSink() = default;
};

// The public-key half of a check, beside the MAC: a board built with upgrade
// keys, or upgradesign check --verify-key.
class UpgradeKeyCheck : public UpgradeContentSink {
public:
    // Before the content: whether one of this check's keys made `block`.
    virtual UpgradeKeyVerdict choose(const UpgradeBlock& block) = 0;
    // After it (all of it taken): whether that key signed this content.
    virtual UpgradeKeyVerdict verify(const UpgradeBlock& block) = 0;
    // The bytes of content taken.
    virtual uint64_t length() const = 0;

protected:
    UpgradeKeyCheck() = default;
    UpgradeKeyCheck(const UpgradeKeyCheck&) = default;
    UpgradeKeyCheck& operator=(const UpgradeKeyCheck&) = default;
    ~UpgradeKeyCheck() = default;
};

// The public-key half of making a header (upgradesign create --sign-key):
// it takes the content as the MAC does, then writes the block.
class UpgradeBlockSigner : public UpgradeContentSink {
public:
    // After the content: puts the block for it into `header`; false after
    // printing why on standard error.
    virtual bool seal(uint8_t header[UPGRADE_HEADER_SIZE]) = 0;

protected:
    UpgradeBlockSigner() = default;
    UpgradeBlockSigner(const UpgradeBlockSigner&) = default;
    UpgradeBlockSigner& operator=(const UpgradeBlockSigner&) = default;
    ~UpgradeBlockSigner() = default;
};
