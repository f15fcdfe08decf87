// SPDX-License-Identifier: MIT
// AES-128 on the AES instructions. Their state is the cipher's 16 bytes in
// input order (byte 4c + r is row r of column c), so blocks and keys load
// straight from memory, with none of the word packing of the tables.
#include "unitctl/signing/rijndael-aesni.h"

#include <cstring>

#include <wmmintrin.h>

namespace {

constexpr int ROUNDS = 10;

__m128i load(const uint8_t* bytes) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)); }

// One group of the key expansion: the next round key from the last one.
// AESKEYGENASSIST puts RotWord(SubWord(w3)) ^ Rcon in its top word; each new
// word is that XOR every word of the last round key up to its own position,
// which two shifted XORs give for all four words at once.
template <int Rcon>
__m128i nextRoundKey(__m128i last)
{
    __m128i temp = _mm_shuffle_epi32(_mm_aeskeygenassist_si128(last, Rcon), 0xff);
    last = _mm_xor_si128(last, _mm_slli_si128(last, 4));
    last = _mm_xor_si128(last, _mm_slli_si128(last, 8));
    return _mm_xor_si128(last, temp);
}

struct RoundKeys {
    __m128i k[ROUNDS + 1];
};

RoundKeys expandKey(const uint8_t key[16])
{
    RoundKeys r;
    r.k[0] = load(key);
    r.k[1] = nextRoundKey<0x01>(r.k[0]);
    r.k[2] = nextRoundKey<0x02>(r.k[1]);
    r.k[3] = nextRoundKey<0x04>(r.k[2]);
    r.k[4] = nextRoundKey<0x08>(r.k[3]);
    r.k[5] = nextRoundKey<0x10>(r.k[4]);
    r.k[6] = nextRoundKey<0x20>(r.k[5]);
    r.k[7] = nextRoundKey<0x40>(r.k[6]);
    r.k[8] = nextRoundKey<0x80>(r.k[7]);
    r.k[9] = nextRoundKey<0x1b>(r.k[8]);
    r.k[10] = nextRoundKey<0x36>(r.k[9]);
    return r;
}

// Rounds 1 to 9; the caller adds the first round key and does the last round.
__m128i middleRounds(__m128i state, const RoundKeys& r)
{
    for (int round = 1; round < ROUNDS; ++round)
        state = _mm_aesenc_si128(state, r.k[round]);
    return state;
}

}  // namespace

// Each block waits for the one before, so the chain's latency is the cost.
// The last round's key XOR, the next block and the next first round key are
// all XORs into the same value: they are joined off the chain, and
// AESENCLAST hands the next block's first state straight on.
void SignDataAesni(const uint8_t key[16], const uint8_t iv[16], unsigned length, const uint8_t* data, uint8_t sign[16])
{
    unsigned blocks = length / 16;
    if (blocks == 0)
        return;
    RoundKeys r = expandKey(key);
    const __m128i lastAndFirst = _mm_xor_si128(r.k[ROUNDS], r.k[0]);
    __m128i state = _mm_xor_si128(load(iv), _mm_xor_si128(load(data), r.k[0]));
    for (const uint8_t* next = data + 16; --blocks > 0; next += 16)
        state = _mm_aesenclast_si128(middleRounds(state, r), _mm_xor_si128(load(next), lastAndFirst));
    state = _mm_aesenclast_si128(middleRounds(state, r), r.k[ROUNDS]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sign), state);
    explicit_bzero(&r, sizeof r);
}
