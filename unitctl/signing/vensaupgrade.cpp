// SPDX-License-Identifier: MIT
#include "unitctl/signing/vensaupgrade.h"

#include "unitctl/signing/mappedfile.h"
#include "unitctl/signing/rijndael-onetable.h"
#include "unitctl/signing/rijndael.h"

#include <algorithm>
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

// Reads many chunks at a time, each read buffer being a run of the chunk
// buffers a chunk-by-chunk reader would have seen.
int signByReads(FILE* file, const uint8_t key[16], uint8_t iv[16], uint8_t sign[16])
{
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
            memcpy(iv, sign, 16);
        }
        if (got < sizeof buffer)
            break;
    }
    return ferror(file) ? UPGRADE_ERR_READ : UPGRADE_OK;
}

struct MappedMac {
    const uint8_t* content;
    size_t size;
    const uint8_t* key;
    const uint8_t* iv;
    uint8_t* sign;
};

// The MAC of mapped content: its whole chunks where they lie, then a partial
// last chunk completed as a chunk-by-chunk reader's buffer would hold it.
void signMappedContent(void* context)
{
    const auto& mac = *static_cast<const MappedMac*>(context);
    size_t whole = mac.size / CHUNK * CHUNK;
    size_t filled = mac.size % CHUNK;
    uint8_t chain[16];
    memcpy(chain, mac.iv, sizeof chain);
    // A single call for the whole chunks can hold no more than 4 GiB.
    constexpr size_t MOST = size_t{UINT32_MAX} / CHUNK * CHUNK;
    for (size_t done = 0; done < whole;) {
        size_t length = std::min(whole - done, MOST);
        SignData(mac.key, chain, static_cast<unsigned>(length), mac.content + done, mac.sign);
        memcpy(chain, mac.sign, sizeof chain);
        done += length;
    }
    if (filled > 0) {
        alignas(4) uint8_t last[CHUNK] = {};
        memcpy(last, mac.content + whole, filled);
        if (whole > 0)
            memcpy(last + filled, mac.content + whole - CHUNK + filled, CHUNK - filled);
        SignData(mac.key, chain, CHUNK, last, mac.sign);
    }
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

// A regular file is read where the page cache holds it: no copy into a
// buffer, whose lines would share the data cache with the cipher's table
// (on the board's ARM926, 16 KB for everything). Anything else is read.
int UpgradeComputeSign(FILE* file, uint8_t sign[16])
{
    uint8_t iv[16];
    uint8_t key[16];
    UpgradeGetKey(iv, key);
    int result = UPGRADE_OK;
    MappedRest rest(file);
    if (rest.mapped()) {
        MappedMac mac{rest.data(), rest.size(), key, iv, sign};
        if (!RunCatchingBusErrors(signMappedContent, &mac))
            result = UPGRADE_ERR_READ;
        rest.consume();
    } else {
        result = signByReads(file, key, iv, sign);
    }
    explicit_bzero(key, sizeof key);
    return result;
}

void UpgradeForgetKey()
{
    explicit_bzero(UpgradeSignIv, sizeof UpgradeSignIv);
    explicit_bzero(UpgradeSignKey, sizeof UpgradeSignKey);
    explicit_bzero(rk, sizeof rk);
    explicit_bzero(&oneTableSchedule, sizeof oneTableSchedule);
}
