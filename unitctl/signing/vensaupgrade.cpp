// SPDX-License-Identifier: MIT
#include "unitctl/signing/vensaupgrade.h"

#include "unitctl/signing/rijndael.h"

#include <cstring>

namespace {

constexpr unsigned CHUNK = UPGRADE_CHUNK_SIZE;

// Fills the tail of the partial chunk that ends a read: bytes `filled` to 511
// are those of the chunk read before it, which is the previous chunk of this
// read or else the last chunk of the read before. Before the first read the
// buffer is zero, which gives the zeros behind content shorter than a chunk.
void completeLastChunk(uint8_t* buffer, size_t bufferSize, size_t whole, size_t filled)
{
    size_t previous = whole > 0 ? whole - CHUNK : bufferSize - CHUNK;
    memmove(buffer + whole + filled, buffer + previous + filled, CHUNK - filled);
}

}  // namespace

int UpgradeGetKey(uint8_t iv[16], uint8_t key[16])
{
    for (unsigned i = 0; i < 16; ++i) {
        iv[i] = UpgradeSignIv[i];
        key[i] = UpgradeSignKey[i];
    }
    return 0;
}

// Reads many chunks at a time, each read buffer being a run of the chunk
// buffers a chunk-by-chunk reader would have seen.
int UpgradeComputeSign(FILE* file, uint8_t sign[16])
{
    uint8_t iv[16];
    uint8_t key[16];
    UpgradeGetKey(iv, key);
    // Word-aligned: the board's MAC loads the content in words.
    alignas(4) uint8_t buffer[UPGRADE_READ_SIZE] = {};
    for (;;) {
        size_t got = fread(buffer, 1, sizeof buffer, file);
        size_t whole = got / CHUNK * CHUNK;
        size_t filled = got % CHUNK;
        size_t length = whole;
        if (filled > 0) {
            completeLastChunk(buffer, sizeof buffer, whole, filled);
            length += CHUNK;
        }
        if (length > 0) {
            SignData(key, iv, static_cast<unsigned>(length), buffer, sign);
            memcpy(iv, sign, sizeof iv);
        }
        if (got < sizeof buffer)
            break;
    }
    explicit_bzero(key, sizeof key);
    return ferror(file) ? UPGRADE_ERR_READ : UPGRADE_OK;
}

void UpgradeForgetKey()
{
    explicit_bzero(UpgradeSignIv, sizeof UpgradeSignIv);
    explicit_bzero(UpgradeSignKey, sizeof UpgradeSignKey);
    explicit_bzero(rk, sizeof rk);
}
