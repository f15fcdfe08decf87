// SPDX-License-Identifier: MIT
#include "unitctl/signing/vensaupgrade.h"

#include "unitctl/signing/mappedfile.h"
#include "unitctl/signing/rijndael-onetable.h"
#include "unitctl/signing/rijndael.h"
#include "unitctl/signing/upgradeblock.h"

#include <cstring>

namespace {

constexpr unsigned CHUNK = UPGRADE_CHUNK_SIZE;

#if defined(__arm__)
UpgradeAccess access = UpgradeAccess::Map;
#else
UpgradeAccess access = UpgradeAccess::Read;
#endif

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
int signByReads(FILE* file, const uint8_t key[16], uint8_t iv[16], uint8_t sign[16], UpgradeContentSink* sink)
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
        if (sink != nullptr && got > 0)
            sink->take(buffer, got);
        if (got < sizeof buffer)
            break;
    }
    return ferror(file) ? UPGRADE_ERR_READ : UPGRADE_OK;
}

struct MappedMac {
    const uint8_t* content;
    size_t size;
    const uint8_t* key;
    uint8_t* iv;
    uint8_t* sign;
    UpgradeContentSink* sink;
};

// With a sink, the content goes to it a few chunks at a time, each run right
// after its MAC, while its lines are still in the data cache.
constexpr size_t SINK_STEP = size_t{4} * CHUNK;

// The MAC of mapped content, chained on from `iv` (which it moves on): its
// whole chunks where they lie, then a partial last chunk completed as a
// chunk-by-chunk reader's buffer would hold it.
void signMappedContent(void* context)
{
    const auto& mac = *static_cast<const MappedMac*>(context);
    size_t whole = mac.size / CHUNK * CHUNK;
    size_t filled = mac.size % CHUNK;
    size_t step = mac.sink != nullptr ? SINK_STEP : whole;
    for (size_t at = 0; at < whole; at += step) {
        size_t length = whole - at < step ? whole - at : step;
        SignData(mac.key, mac.iv, static_cast<unsigned>(length), mac.content + at, mac.sign);
        memcpy(mac.iv, mac.sign, 16);
        if (mac.sink != nullptr)
            mac.sink->take(mac.content + at, length);
    }
    if (filled > 0) {
        alignas(4) uint8_t last[CHUNK] = {};
        memcpy(last, mac.content + whole, filled);
        if (whole > 0)
            memcpy(last + filled, mac.content + whole - CHUNK + filled, CHUNK - filled);
        SignData(mac.key, mac.iv, CHUNK, last, mac.sign);
        if (mac.sink != nullptr)
            mac.sink->take(mac.content + whole, filled);
    }
}

// The content mapped a window of whole chunks (1 MiB) at a time; the last
// window takes a partial chunk at the end with the chunk before it. Where a
// window cannot be mapped it stops, and signByReads goes on from there with
// the chain: the rest then outlasts one read, so that reader's buffer holds
// the chunk before a partial one as well.
enum class Mapped { Signed, Failed, Stopped };

Mapped signMapped(FileWindows& windows, const uint8_t key[16], uint8_t iv[16], uint8_t sign[16],
                  UpgradeContentSink* sink)
{
    constexpr uint64_t WINDOW = uint64_t{2048} * CHUNK;
    if (!windows.mappable())
        return Mapped::Stopped;
    while (windows.left() > 0) {
        uint64_t left = windows.left();
        auto length = static_cast<size_t>(left < WINDOW + CHUNK ? left : WINDOW);
        const uint8_t* content = windows.take(length);
        if (content == nullptr)
            return Mapped::Stopped;
        MappedMac mac{content, length, key, iv, sign, sink};
        if (!RunCatchingBusErrors(signMappedContent, &mac))
            return Mapped::Failed;
    }
    return Mapped::Signed;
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

int UpgradeComputeSign(FILE* file, uint8_t sign[16], UpgradeContentSink* sink)
{
    uint8_t iv[16];
    uint8_t key[16];
    UpgradeGetKey(iv, key);
    Mapped mapped = Mapped::Stopped;
    if (access == UpgradeAccess::Map) {
        FileWindows windows(file);
        mapped = signMapped(windows, key, iv, sign, sink);
        windows.settle();
    }
    int result = UPGRADE_OK;
    if (mapped == Mapped::Failed)
        result = UPGRADE_ERR_READ;
    else if (mapped == Mapped::Stopped)
        result = signByReads(file, key, iv, sign, sink);
    explicit_bzero(key, sizeof key);
    return result;
}

UpgradeAccess UpgradeContentAccess() { return access; }

void UpgradeUseAccess(UpgradeAccess how) { access = how; }

void UpgradeForgetKey()
{
    explicit_bzero(UpgradeSignIv, sizeof UpgradeSignIv);
    explicit_bzero(UpgradeSignKey, sizeof UpgradeSignKey);
    explicit_bzero(rk, sizeof rk);
    explicit_bzero(&oneTableSchedule, sizeof oneTableSchedule);
}
