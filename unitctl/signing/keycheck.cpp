// SPDX-License-Identifier: MIT
#include "unitctl/signing/keycheck.h"

#include <bearssl.h>

#include <cstring>

void UpgradeKeyId(const uint8_t key[UPGRADE_PUBLIC_KEY_SIZE], uint8_t id[UPGRADE_KEY_ID_SIZE])
{
    Sha256 sha;
    sha.update(UPGRADE_P256_SPKI_PREFIX, sizeof UPGRADE_P256_SPKI_PREFIX);
    sha.update(key, UPGRADE_PUBLIC_KEY_SIZE);
    uint8_t digest[UPGRADE_DIGEST_SIZE];
    sha.finish(digest);
    memcpy(id, digest, UPGRADE_KEY_ID_SIZE);
}

UpgradeKeyVerdict UpgradeKeyringCheck::choose(const UpgradeBlock& block)
{
    key_ = nullptr;
    for (unsigned i = 0; i < keyring_.count && key_ == nullptr; ++i) {
        uint8_t id[UPGRADE_KEY_ID_SIZE];
        UpgradeKeyId(keyring_.keys[i], id);
        if (memcmp(id, block.keyId, sizeof id) == 0)
            key_ = keyring_.keys[i];
    }
    if (key_ == nullptr)
        return UpgradeKeyVerdict::UnknownKey;
    digest_.reset();
    length_ = 0;
    return UpgradeKeyVerdict::Accepted;
}

void UpgradeKeyringCheck::take(const uint8_t* data, size_t size)
{
    digest_.update(data, size);
    length_ += size;
}

UpgradeKeyVerdict UpgradeKeyringCheck::verify(const UpgradeBlock& block)
{
    if (block.length != length_)
        return UpgradeKeyVerdict::OtherLength;
    uint8_t digest[UPGRADE_DIGEST_SIZE];
    digest_.finish(digest);
    uint8_t message[UPGRADE_SIGNED_SIZE];
    UpgradeSignedMessage(length_, digest, message);
    uint8_t hash[UPGRADE_DIGEST_SIZE];
    Sha256Of(message, sizeof message, hash);
    // BearSSL reads the point through a pointer to non-const; it never writes it.
    br_ec_public_key key{BR_EC_secp256r1, const_cast<uint8_t*>(key_), UPGRADE_PUBLIC_KEY_SIZE};
    bool signedIt =
        br_ecdsa_i31_vrfy_raw(&br_ec_p256_m31, hash, sizeof hash, &key, block.signature, UPGRADE_SIGNATURE_SIZE) == 1;
    return signedIt ? UpgradeKeyVerdict::Accepted : UpgradeKeyVerdict::BadSignature;
}
