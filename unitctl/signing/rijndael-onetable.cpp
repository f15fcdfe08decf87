// SPDX-License-Identifier: MIT
// What an ARM926 pays for here, as bench/sign_count.sh counts it:
//
// - Table reads and the cache. Te1..Te3 are Te0 rotated, and ARM rotates an
//   operand of an XOR at no cost, so every round reads Te0 alone: 1 KB of
//   table where four would take 4 KB of the 16 KB data cache that the
//   content streams through. The last round takes S[x] from the middle
//   bytes of Te0[x], so Te4 is not read either.
// - One instruction per table offset: (w >> 14) & 0x3fc is byte 1 of w
//   already scaled to a word offset, a single AND with a shifted operand
//   once 0x3fc sits in a register.
// - No byte swapping: the data is read in words as memory holds them (on a
//   little-endian core, the cipher's first byte lowest). The first round
//   takes its bytes from such words and the last round writes its bytes in
//   that order, so the chaining value stays in memory order from block to
//   block; the whitening and last round keys are turned to match, once.
#include "unitctl/signing/rijndael-onetable.h"

#include "unitctl/signing/rijndael.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>

namespace {

constexpr bool LITTLE_ENDIAN_CORE = std::endian::native == std::endian::little;
constexpr int LAST_ROUND_KEY = 4 * 10;

// Bit position of row r's byte in a column word: the cipher's order puts row
// 0 on top; memory order is what a word load of the column's bytes gives.
template <bool MemoryOrder>
constexpr int rowShift(int row)
{
    return MemoryOrder && LITTLE_ENDIAN_CORE ? 8 * row : 24 - 8 * row;
}

// Row r's byte of `w` times 4: the byte offset of its Te0 entry.
template <bool MemoryOrder, int Row>
RIJNDAEL_INLINE uint32_t tableOffset(uint32_t w, uint32_t mask)
{
    constexpr int shift = rowShift<MemoryOrder>(Row);
    return (shift >= 2 ? w >> (shift - 2) : w << (2 - shift)) & mask;
}

// Te0 read at byte offsets: as an index, the offset would be divided by 4
// and multiplied back, since the compiler does not see the mask's value.
const uint8_t* const TE0_BYTES = reinterpret_cast<const uint8_t*>(Te0.data());

RIJNDAEL_INLINE uint32_t te0At(uint32_t offset)
{
    uint32_t entry = 0;
    memcpy(&entry, __builtin_assume_aligned(TE0_BYTES + offset, 4), sizeof entry);
    return entry;
}

// S[x] is each middle byte of Te0[x], so byte 1 in memory on either kind of
// core: one byte load.
RIJNDAEL_INLINE uint32_t sboxAt(uint32_t offset) { return TE0_BYTES[offset + 1]; }

// One column of a full round: Te1..Te3 as rotations of Te0.
template <bool MemoryOrder>
RIJNDAEL_INLINE uint32_t mixColumn(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t mask, uint32_t key)
{
    return te0At(tableOffset<MemoryOrder, 0>(a, mask)) ^ std::rotr(te0At(tableOffset<MemoryOrder, 1>(b, mask)), 8) ^
           std::rotr(te0At(tableOffset<MemoryOrder, 2>(c, mask)), 16) ^
           std::rotr(te0At(tableOffset<MemoryOrder, 3>(d, mask)), 24) ^ key;
}

// Input in memory order (the first round) or in the cipher's; the output in
// the cipher's order.
template <bool MemoryOrder>
RIJNDAEL_INLINE RijndaelState fullRound(const RijndaelState& s, const uint32_t* k, uint32_t mask)
{
    return {
        mixColumn<MemoryOrder>(s.w0, s.w1, s.w2, s.w3, mask, k[0]),
        mixColumn<MemoryOrder>(s.w1, s.w2, s.w3, s.w0, mask, k[1]),
        mixColumn<MemoryOrder>(s.w2, s.w3, s.w0, s.w1, mask, k[2]),
        mixColumn<MemoryOrder>(s.w3, s.w0, s.w1, s.w2, mask, k[3]),
    };
}

// The last round's column, written in memory order (with `key` in it too).
RIJNDAEL_INLINE uint32_t lastColumn(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t mask, uint32_t key)
{
    return sboxAt(tableOffset<false, 0>(a, mask)) << rowShift<true>(0) ^
           sboxAt(tableOffset<false, 1>(b, mask)) << rowShift<true>(1) ^
           sboxAt(tableOffset<false, 2>(c, mask)) << rowShift<true>(2) ^
           sboxAt(tableOffset<false, 3>(d, mask)) << rowShift<true>(3) ^ key;
}

RIJNDAEL_INLINE RijndaelState lastRound(const RijndaelState& s, const uint32_t* k, uint32_t mask)
{
    return {
        lastColumn(s.w0, s.w1, s.w2, s.w3, mask, k[0]),
        lastColumn(s.w1, s.w2, s.w3, s.w0, mask, k[1]),
        lastColumn(s.w2, s.w3, s.w0, s.w1, mask, k[2]),
        lastColumn(s.w3, s.w0, s.w1, s.w2, mask, k[3]),
    };
}

RIJNDAEL_INLINE RijndaelState loadInMemoryOrder(const uint8_t* bytes)
{
    RijndaelState s;
    memcpy(&s, bytes, sizeof s);
    return s;
}

// A key word as a load of its bytes from memory gives it.
uint32_t inMemoryOrder(uint32_t w)
{
    uint8_t bytes[4];
    rijndaelStoreWord(w, bytes);
    uint32_t loaded = 0;
    memcpy(&loaded, bytes, sizeof loaded);
    return loaded;
}

// The board signs with one key: its round keys, built once, stay in the
// cache; built anew for every call their stores would miss (the core does not
// allocate lines on a write) and every load after them as well.
const uint32_t* scheduleFor(const uint8_t key[16])
{
    OneTableSchedule& schedule = oneTableSchedule;
    if (!schedule.built || memcmp(schedule.key, key, sizeof schedule.key) != 0) {
        rijndaelKeySetupEnc(rk, key, 128);
        std::copy_n(rk, std::size(schedule.words), schedule.words);
        for (int i : {0, 1, 2, 3, LAST_ROUND_KEY, LAST_ROUND_KEY + 1, LAST_ROUND_KEY + 2, LAST_ROUND_KEY + 3})
            schedule.words[i] = inMemoryOrder(schedule.words[i]);
        memcpy(schedule.key, key, sizeof schedule.key);
        schedule.built = true;
    }
    return schedule.words;
}

// SignDataOneTable through an aligned copy, a piece at a time, each piece
// chained from the last: ARMv5 loads words from aligned addresses only.
void signUnaligned(const uint8_t key[16], const uint8_t iv[16], unsigned blocks, const uint8_t* data, uint8_t sign[16])
{
    constexpr unsigned PIECE_BLOCKS = 32;
    alignas(4) uint8_t piece[16 * PIECE_BLOCKS];
    uint8_t chain[16];
    memcpy(chain, iv, sizeof chain);
    while (blocks > 0) {
        unsigned n = std::min(blocks, PIECE_BLOCKS);
        size_t bytes = size_t{16} * n;
        memcpy(piece, data, bytes);
        SignDataOneTable(key, chain, 16 * n, piece, chain);
        data += bytes;
        blocks -= n;
    }
    memcpy(sign, chain, sizeof chain);
}

}  // namespace

OneTableSchedule oneTableSchedule;

void SignDataOneTable(const uint8_t key[16], const uint8_t iv[16], unsigned length, const uint8_t* data,
                      uint8_t sign[16])
{
    unsigned blocks = length / 16;
    if (blocks == 0)
        return;
    if (reinterpret_cast<uintptr_t>(data) % 4 != 0) {
        signUnaligned(key, iv, blocks, data, sign);
        return;
    }
    const uint32_t* keys = scheduleFor(key);
    RijndaelState chain = loadInMemoryOrder(iv);
    const auto* block = static_cast<const uint8_t*>(__builtin_assume_aligned(data, 4));
    for (; blocks > 0; --blocks, block += 16) {
        // In a register rather than an immediate: an AND then takes the
        // shifted state word as its other operand in one instruction.
        uint32_t mask = 0x3fc;
        asm("" : "+r"(mask));
        RijndaelState s = chain ^ loadInMemoryOrder(block) ^ rijndael_detail::roundKey(keys);
        s = fullRound<true>(s, keys + 4, mask);
#pragma GCC unroll 8
        for (ptrdiff_t round = 2; round < 10; ++round)
            s = fullRound<false>(s, keys + 4 * round, mask);
        chain = lastRound(s, keys + LAST_ROUND_KEY, mask);
    }
    memcpy(sign, &chain, sizeof chain);
}
