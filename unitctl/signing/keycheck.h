// SPDX-License-Identifier: MIT
// The board's public-key check of upgrade files: ECDSA P-256 from BearSSL
// over our SHA-256, against the keys the board was built with.
#pragma once

#include "unitctl/signing/sha256.h"
#include "unitctl/signing/upgradeblock.h"

#include <cstddef>
#include <cstdint>

struct UpgradeKeyring {
    const uint8_t (*keys)[UPGRADE_PUBLIC_KEY_SIZE];
    unsigned count;
};

// The id of a public key: the first bytes of the SHA-256 of its DER
// SubjectPublicKeyInfo, what
//   openssl pkey -pubin -in KEY -outform DER | sha256sum
// begins with.
void UpgradeKeyId(const uint8_t key[UPGRADE_PUBLIC_KEY_SIZE], uint8_t id[UPGRADE_KEY_ID_SIZE]);

class UpgradeKeyringCheck final : public UpgradeKeyCheck {
public:
    explicit UpgradeKeyringCheck(const UpgradeKeyring& keyring) : keyring_(keyring) {}

    UpgradeKeyVerdict choose(const UpgradeBlock& block) override;
    void take(const uint8_t* data, size_t size) override;
    UpgradeKeyVerdict verify(const UpgradeBlock& block) override;
    uint64_t length() const override { return length_; }

private:
    const UpgradeKeyring& keyring_;
    const uint8_t* key_ = nullptr;
    Sha256 digest_;
    uint64_t length_ = 0;
};
