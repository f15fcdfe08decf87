// SPDX-License-Identifier: MIT
// The public-key signatures of upgrade files on the build host, on OpenSSL:
// key pairs, the signing of a header's block and its check. Keys are P-256,
// in the PEM forms that `openssl genpkey` and `openssl pkey -pubout` write.
// Every function prints what went wrong on standard error, never a key.
#pragma once

#include "unitctl/signing/upgradeblock.h"
#include "upgradesign/signkey.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

using EVP_MD_CTX = struct evp_md_ctx_st;

// Writes a new key pair: the private key to `privatePath` (readable by its
// owner only) and the public key to `publicPath`, neither of which may exist
// yet; prints the key id. False after a message.
bool UpgradeKeygen(const char* privatePath, const char* publicPath);

// Writes the public key of the signing key `keyName` (a private key file or
// a PKCS #11 URI, as for UpgradeLoadSignKey) in PEM to `publicPath`, which
// may not exist yet; prints the key id. False after a message.
bool UpgradeWritePublicKey(const char* keyName, const char* publicPath);

// The SHA-256 of the content, as the MAC takes it.
class ContentDigest final : public UpgradeContentSink {
public:
    ContentDigest();
    ~ContentDigest();
    ContentDigest(const ContentDigest&) = delete;
    ContentDigest& operator=(const ContentDigest&) = delete;

    void take(const uint8_t* data, size_t size) override;
    uint64_t length() const { return length_; }
    // The digest of everything taken; once.
    bool finish(uint8_t digest[UPGRADE_DIGEST_SIZE]);

private:
    EVP_MD_CTX* context_;
    uint64_t length_ = 0;
};

// Signs with a private key: the block of the content it has taken.
class BlockSigner final : public UpgradeBlockSigner {
public:
    BlockSigner() = default;

    // Loads the key `name` names (see UpgradeLoadSignKey).
    bool load(const char* name);
    void take(const uint8_t* data, size_t size) override { digest_.take(data, size); }
    bool seal(uint8_t header[UPGRADE_HEADER_SIZE]) override;

private:
    std::unique_ptr<BlockKey> key_;
    ContentDigest digest_;
};

// Checks a block against the public keys of a file (one or more).
class BlockVerifier final : public UpgradeKeyCheck {
public:
    BlockVerifier() = default;
    ~BlockVerifier();
    BlockVerifier(const BlockVerifier&) = delete;
    BlockVerifier& operator=(const BlockVerifier&) = delete;

    bool load(const char* path);
    UpgradeKeyVerdict choose(const UpgradeBlock& block) override;
    void take(const uint8_t* data, size_t size) override { digest_.take(data, size); }
    UpgradeKeyVerdict verify(const UpgradeBlock& block) override;
    uint64_t length() const override { return digest_.length(); }

private:
    std::vector<EVP_PKEY*> keys_;
    EVP_PKEY* chosen_ = nullptr;
    ContentDigest digest_;
};

// The key id of a P-256 public key (see upgradeblock.h), the same whatever
// form its file has; false if it has no point.
bool UpgradePublicKeyId(EVP_PKEY* key, uint8_t id[UPGRADE_KEY_ID_SIZE]);
