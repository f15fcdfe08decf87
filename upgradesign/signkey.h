// SPDX-License-Identifier: MIT
// The private key that signs the block of a header: in a PEM file, or in a
// PKCS #11 token, where it signs without ever leaving it. Both give OpenSSL
// keys, and the same signatures.
#pragma once

#include <memory>

using EVP_PKEY = struct evp_pkey_st;

class BlockKey {
public:
    BlockKey() = default;
    virtual ~BlockKey() = default;
    BlockKey(const BlockKey&) = delete;
    BlockKey& operator=(const BlockKey&) = delete;

    // The key that signs (for a token, OpenSSL's handle on the key in it).
    virtual EVP_PKEY* signing() const = 0;
    // Its public key: the key id, and what boards are built with.
    virtual EVP_PKEY* publicKey() const = 0;
};

// The P-256 key that `name` names: a PKCS #11 URI ("pkcs11:...") or a
// private key file. nullptr after a one-line message on standard error.
std::unique_ptr<BlockKey> UpgradeLoadSignKey(const char* name);

// The private key in a PEM file, readable by its owner only (pubkey.cpp).
std::unique_ptr<BlockKey> UpgradeLoadFileKey(const char* path);

// The private key in a token (tokenkey.cpp); its PIN from the URI's
// pin-source file, else from the environment variable UPGRADESIGN_PIN.
std::unique_ptr<BlockKey> UpgradeLoadTokenKey(const char* uri);

// Whether `key` is a P-256 key; if not, says so of `name` (its curve or its
// algorithm named) on standard error.
bool UpgradeCheckP256(const char* name, EVP_PKEY* key);
