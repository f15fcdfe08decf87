// SPDX-License-Identifier: MIT
// Upgrade file signature: the signing constants and the signature of content.
//
// An upgrade file is a 512-byte header followed by the content:
//   offset 0   tag 0x217A, little-endian (bytes 7A 21)
//   offset 2   signature: AES-128 CBC-MAC of the content, see UpgradeComputeSign
//   offset 18  reserved, written as zeros, never checked
#pragma once

#include <cstdint>
#include <cstdio>

class UpgradeContentSink;

constexpr unsigned UPGRADE_HEADER_SIZE = 512;
constexpr unsigned UPGRADE_TAG = 0x217A;
constexpr unsigned UPGRADE_SIGN_OFFSET = 2;
constexpr unsigned UPGRADE_SIGN_SIZE = 16;

// The content is MAC'd in chunks of this size (the stored format), read many
// chunks at a time straight into one buffer: few system calls per megabyte,
// and a buffer that stays in the processor's cache between the read's copy
// and the MAC. The board's ARM926 has a 16 KB data cache, which the kernel's
// copy from the page cache, the buffer and the cipher's table share: there
// 4 chunks, with which bench/sign_count.sh counted 45 % fewer misses per byte
// than with 64; elsewhere 64. (The board maps a regular file instead, see
// UpgradeAccess; the reads are for the rest.)
constexpr unsigned UPGRADE_CHUNK_SIZE = 512;
#if defined(__arm__)
constexpr unsigned UPGRADE_READ_SIZE = 4 * UPGRADE_CHUNK_SIZE;
#else
constexpr unsigned UPGRADE_READ_SIZE = 64 * UPGRADE_CHUNK_SIZE;
#endif

// Results of the signing commands, also their exit statuses.
constexpr int UPGRADE_OK = 0;
constexpr int UPGRADE_ERR_OPEN = 100;
constexpr int UPGRADE_ERR_WRITE = 102;
constexpr int UPGRADE_ERR_READ = 103;
constexpr int UPGRADE_ERR_SIGN = 104;

// The signing pair of this process, which UpgradeGetKey hands out: the one
// the program was built with (signpair.cpp), unless a host tool signing for
// another product has loaded its pair with UpgradeSetKey.
extern uint8_t UpgradeSignIv[16];
extern uint8_t UpgradeSignKey[16];

// Fills the initial chaining value and the AES-128 key; 0.
int UpgradeGetKey(uint8_t iv[16], uint8_t key[16]);

// Replaces the signing pair for the rest of the process. Inline: a program
// that never calls it, such as the board's, carries no code for it.
inline void UpgradeSetKey(const uint8_t iv[16], const uint8_t key[16])
{
    for (unsigned i = 0; i < 16; ++i) {
        UpgradeSignIv[i] = iv[i];
        UpgradeSignKey[i] = key[i];
    }
}

// Clears the signing pair and the table ciphers' round keys, for a tool that
// is done signing: no copy of a key stays in the process's memory. (The
// AES-instruction round keys and the working copies live on the stack of the
// calls that use them and are cleared there.)
void UpgradeForgetKey();

// Signature of everything from the current position of `file` to its end,
// into `sign`: UPGRADE_OK, or UPGRADE_ERR_READ when reading failed. `sign` is
// left alone for empty content.
//
// The content is MAC'd in 512-byte chunks as if through one reused buffer, and
// this is the stored format: a last chunk of n < 512 bytes is followed by
// bytes n to 511 of the chunk before it (zeros when there is none). A page of
// a mapped file that cannot be read counts as a failed read. A `sink` takes
// the content as it goes by, each byte once (the digest of a public-key
// signature): the content is read once for both.
int UpgradeComputeSign(FILE* file, uint8_t sign[16], UpgradeContentSink* sink = nullptr);

// How UpgradeComputeSign takes the content of a regular file: mapped, where
// the page cache holds it, or read into its buffer (anything else is read).
// The board maps: no copy streams through its small data cache, which is left
// to the cipher's table, and its core has no prefetcher that a copy would
// help (bench/sign_count.sh counts 21 % fewer misses per byte than with 4-chunk
// reads). Other builds read: there the kernel's copy brings the content into
// the caches faster than the MAC's loads walk mapped pages (a host's check of
// 256 MiB took 31 % longer mapped).
enum class UpgradeAccess { Map, Read };

// How regular files are taken: the build's way, or what UpgradeUseAccess chose.
UpgradeAccess UpgradeContentAccess();

// Makes UpgradeComputeSign take regular files `how` from now on, so that
// tests can check both ways in every build.
void UpgradeUseAccess(UpgradeAccess how);
