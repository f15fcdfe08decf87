// SPDX-License-Identifier: MIT
// AES (Rijndael with 128-bit blocks) for 128-, 192- and 256-bit keys, in the
// table-driven form: one round is sixteen lookups in 256-entry word tables.
//
// Round keys and the cipher state are 32-bit words; word i of a key or block
// is bytes 4i..4i+3, the first byte most significant.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

using RijndaelTable = std::array<uint32_t, 256>;

// Te0[x] = bytes (02.S[x], S[x], S[x], 03.S[x]); Te1..Te3 are Te0 rotated
// right by 8, 16, 24 bits; Te4[x] is S[x] in all four bytes. Td0..Td4 are the
// same for the inverse S-box with the factors 0E, 09, 0D, 0B.
extern const RijndaelTable Te0, Te1, Te2, Te3, Te4;
extern const RijndaelTable Td0, Td1, Td2, Td3, Td4;

// Room for the round keys of the longest key (256 bits, 14 rounds).
constexpr int RIJNDAEL_MAX_ROUND_KEY_WORDS = 4 * (14 + 1);

// Expands `cipherKey` of `keyBits` (128, 192 or 256) into `roundKeys`, which
// must hold 4 * (Nr + 1) words. Returns Nr (10, 12 or 14), or 0 for any other
// key length, in which case `roundKeys` is left alone.
int rijndaelKeySetupEnc(uint32_t roundKeys[], const uint8_t cipherKey[], int keyBits);
// As above, but builds the schedule of the equivalent inverse cipher.
int rijndaelKeySetupDec(uint32_t roundKeys[], const uint8_t cipherKey[], int keyBits);

// One 16-byte block with a schedule from the matching key set-up and its Nr.
void rijndaelEncrypt(const uint32_t roundKeys[], int Nr, const uint8_t in[16], uint8_t out[16]);
void rijndaelDecrypt(const uint32_t roundKeys[], int Nr, const uint8_t in[16], uint8_t out[16]);

// The helpers below sit on the signature's hot path: they are forced inline
// so that a size-optimised build keeps the state in registers as well.
#define RIJNDAEL_INLINE [[gnu::always_inline]] inline

// The cipher state as four words, for chaining modes that keep it in
// registers from one block to the next instead of going through bytes.
struct RijndaelState {
    uint32_t w0, w1, w2, w3;
};

RIJNDAEL_INLINE uint32_t rijndaelLoadWord(const uint8_t* bytes)
{
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | uint32_t{bytes[3]};
}

RIJNDAEL_INLINE void rijndaelStoreWord(uint32_t word, uint8_t* bytes)
{
    bytes[0] = static_cast<uint8_t>(word >> 24);
    bytes[1] = static_cast<uint8_t>(word >> 16);
    bytes[2] = static_cast<uint8_t>(word >> 8);
    bytes[3] = static_cast<uint8_t>(word);
}

RIJNDAEL_INLINE RijndaelState rijndaelLoadState(const uint8_t* bytes)
{
    return {rijndaelLoadWord(bytes), rijndaelLoadWord(bytes + 4), rijndaelLoadWord(bytes + 8),
            rijndaelLoadWord(bytes + 12)};
}

RIJNDAEL_INLINE void rijndaelStoreState(const RijndaelState& s, uint8_t* bytes)
{
    rijndaelStoreWord(s.w0, bytes);
    rijndaelStoreWord(s.w1, bytes + 4);
    rijndaelStoreWord(s.w2, bytes + 8);
    rijndaelStoreWord(s.w3, bytes + 12);
}

RIJNDAEL_INLINE RijndaelState operator^(const RijndaelState& a, const RijndaelState& b)
{
    return {a.w0 ^ b.w0, a.w1 ^ b.w1, a.w2 ^ b.w2, a.w3 ^ b.w3};
}

namespace rijndael_detail {

RIJNDAEL_INLINE uint32_t byte0(uint32_t w) { return w >> 24; }
RIJNDAEL_INLINE uint32_t byte1(uint32_t w) { return (w >> 16) & 0xff; }
RIJNDAEL_INLINE uint32_t byte2(uint32_t w) { return (w >> 8) & 0xff; }
RIJNDAEL_INLINE uint32_t byte3(uint32_t w) { return w & 0xff; }

RIJNDAEL_INLINE RijndaelState roundKey(const uint32_t* k) { return {k[0], k[1], k[2], k[3]}; }

// SubBytes, ShiftRows and MixColumns of one round, then AddRoundKey: output
// word c takes row r from input word c + r.
RIJNDAEL_INLINE RijndaelState encryptRound(const RijndaelState& s, const uint32_t* k)
{
    return {
        Te0[byte0(s.w0)] ^ Te1[byte1(s.w1)] ^ Te2[byte2(s.w2)] ^ Te3[byte3(s.w3)] ^ k[0],
        Te0[byte0(s.w1)] ^ Te1[byte1(s.w2)] ^ Te2[byte2(s.w3)] ^ Te3[byte3(s.w0)] ^ k[1],
        Te0[byte0(s.w2)] ^ Te1[byte1(s.w3)] ^ Te2[byte2(s.w0)] ^ Te3[byte3(s.w1)] ^ k[2],
        Te0[byte0(s.w3)] ^ Te1[byte1(s.w0)] ^ Te2[byte2(s.w1)] ^ Te3[byte3(s.w2)] ^ k[3],
    };
}

// The last round has no MixColumns: the S-box bytes alone (from Te4 or Td4),
// each kept in its own byte position.
RIJNDAEL_INLINE uint32_t substituteBytes(const RijndaelTable& box, uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                                         uint32_t k)
{
    return (box[byte0(a)] & 0xff000000) ^ (box[byte1(b)] & 0x00ff0000) ^ (box[byte2(c)] & 0x0000ff00) ^
           (box[byte3(d)] & 0x000000ff) ^ k;
}

RIJNDAEL_INLINE RijndaelState encryptLastRound(const RijndaelState& s, const uint32_t* k)
{
    return {
        substituteBytes(Te4, s.w0, s.w1, s.w2, s.w3, k[0]),
        substituteBytes(Te4, s.w1, s.w2, s.w3, s.w0, k[1]),
        substituteBytes(Te4, s.w2, s.w3, s.w0, s.w1, k[2]),
        substituteBytes(Te4, s.w3, s.w0, s.w1, s.w2, k[3]),
    };
}

}  // namespace rijndael_detail

// FIPS-197 Cipher on a state; Nr a compile-time constant so that the rounds
// are laid out straight, with no loop or branch between them.
template <int Nr>
RIJNDAEL_INLINE RijndaelState rijndaelEncryptState(const uint32_t roundKeys[], RijndaelState s)
{
    using namespace rijndael_detail;
    s = s ^ roundKey(roundKeys);
#pragma GCC unroll 16
    for (ptrdiff_t round = 1; round < Nr; ++round)
        s = encryptRound(s, roundKeys + 4 * round);
    return encryptLastRound(s, roundKeys + 4 * ptrdiff_t{Nr});
}
