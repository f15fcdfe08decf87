// SPDX-License-Identifier: MIT
#include "unitctl/signing/keycheck.h"

#include <cstring>

namespace {

void sha256(const void* first, size_t firstSize, const void* second, size_t secondSize,
            uint8_t out[UPGRADE_DIGEST_SIZE])
{
    br_sha256_context context;
    br_sha256_init(&context);
    br_sha256_update(&context, first, firstSize);
    br_sha256_update(&context, second, secondSize);
    br_sha256_out(&context, out);
}

}  // namespace

void UpgradeKeyId(const uint8_t key[UPGRADE_PUBLIC_KEY_SIZE], uint8_t id[UPGRADE_KEY_ID_SIZE])
{
    uint8_t digest[UPGRADE_DIGEST_SIZE];
    sha256(UPGRADE_P256_SPKI_PREFIX, sizeof UPGRADE_P256_SPKI_PREFIX, key, UPGRADE_PUBLIC_KEY_SIZE, digest);
    memcpy(id, digest, UPGRADE_KEY_ID_SIZE);
}

bool UpgradeKeyringCheck::choose(const UpgradeBlock& block)
{
    key_ = nullptr;
    for (unsigned i = 0; i < keyring_.count && key_ == nullptr; ++i) {
        uint8_t id[UPGRADE_KEY_ID_SIZE];
        UpgradeKeyId(keyring_.keys[i], id);
        if (memcmp(id, block.keyId, sizeof id) == 0)
            key_ = keyring_.keys[i];
    }
    if (key_ == nullptr) {
        UpgradeReportUnknownKey(block);
        return false;
    }
    br_sha256_init(&digest_);
    length_ = 0;
    return true;
}

void UpgradeKeyringCheck::take(const uint8_t* data, size_t size)
{
    br_sha256_update(&digest_, data, size);
    length_ += size;
}

bool UpgradeKeyringCheck::verify(const UpgradeBlock& block)
{
    if (!UpgradeLengthMatches(block, length_))
        return false;
    uint8_t digest[UPGRADE_DIGEST_SIZE];
    br_sha256_out(&digest_, digest);
    uint8_t message[UPGRADE_SIGNED_SIZE];
    UpgradeSignedMessage(length_, digest, message);
    uint8_t hash[UPGRADE_DIGEST_SIZE];
    sha256(message, sizeof message, nullptr, 0, hash);
    // BearSSL reads the point through a pointer to non-const; it never writes it.
    br_ec_public_key key{BR_EC_secp256r1, const_cast<uint8_t*>(key_), UPGRADE_PUBLIC_KEY_SIZE};
    if (br_ecdsa_i31_vrfy_raw(&br_ec_p256_m31, hash, sizeof hash, &key, block.signature, UPGRADE_SIGNATURE_SIZE) != 1) {
        UpgradeReportBadSignature(block);
        return false;
    }
    return true;
}
