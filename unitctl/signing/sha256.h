// SPDX-License-Identifier: MIT
// SHA-256 (FIPS 180-4), the digest of the upgrade content under its
// public-key signature. Ours rather than the signature library's: the board
// hashes every byte of an upgrade beside the MAC, and this one takes about a
// quarter fewer instructions per byte on its ARM926 (bench/sign_count.sh).
#pragma once

#include <cstddef>
#include <cstdint>

class Sha256 {
public:
    static constexpr size_t DIGEST_SIZE = 32;

    Sha256() { reset(); }
    void reset();
    void update(const void* data, size_t size);
    // The digest of everything given since the reset; then reset again.
    void finish(uint8_t digest[DIGEST_SIZE]);

private:
    static constexpr size_t BLOCK = 64;
    uint32_t state_[8] = {};
    alignas(4) uint8_t buffer_[BLOCK] = {};
    size_t used_ = 0;      // bytes waiting in buffer_
    uint64_t length_ = 0;  // bytes given in all
};

// The SHA-256 of one run of bytes.
void Sha256Of(const void* data, size_t size, uint8_t digest[Sha256::DIGEST_SIZE]);
