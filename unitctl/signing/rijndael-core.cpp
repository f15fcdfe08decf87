// SPDX-License-Identifier: MIT
#include "unitctl/signing/rijndael-core.h"

namespace {

// The tables are worked out by the compiler from the field arithmetic, so
// the program carries them as constant data and no value is typed in by hand.

// Multiplication by x (02) in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1.
constexpr uint8_t xtime(uint8_t a) { return static_cast<uint8_t>((a << 1) ^ ((a & 0x80) != 0 ? 0x1b : 0)); }

constexpr uint8_t multiply(uint8_t a, uint8_t b)
{
    uint8_t product = 0;
    for (; b != 0; b >>= 1, a = xtime(a))
        if ((b & 1) != 0)
            product ^= a;
    return product;
}

// a^254, which is a's multiplicative inverse for a != 0, and 0 for 0.
constexpr uint8_t inverse(uint8_t a)
{
    uint8_t result = 1;
    uint8_t power = a;
    for (unsigned e = 254; e != 0; e >>= 1, power = multiply(power, power))
        if ((e & 1) != 0)
            result = multiply(result, power);
    return result;
}

constexpr uint8_t rotateLeft(uint8_t b, int n) { return static_cast<uint8_t>((b << n) | (b >> (8 - n))); }

// SubBytes: the inverse, then the affine transformation over GF(2).
constexpr std::array<uint8_t, 256> makeSbox()
{
    std::array<uint8_t, 256> s{};
    for (unsigned x = 0; x < 256; ++x) {
        uint8_t b = inverse(static_cast<uint8_t>(x));
        s[x] =
            static_cast<uint8_t>(b ^ rotateLeft(b, 1) ^ rotateLeft(b, 2) ^ rotateLeft(b, 3) ^ rotateLeft(b, 4) ^ 0x63);
    }
    return s;
}

constexpr std::array<uint8_t, 256> SBOX = makeSbox();

constexpr std::array<uint8_t, 256> makeInverseSbox()
{
    std::array<uint8_t, 256> si{};
    for (unsigned x = 0; x < 256; ++x)
        si[SBOX[x]] = static_cast<uint8_t>(x);
    return si;
}

constexpr std::array<uint8_t, 256> INV_SBOX = makeInverseSbox();

constexpr uint32_t rotateRight(uint32_t w, int n) { return n == 0 ? w : (w >> n) | (w << (32 - n)); }

// Column word with factors f0..f3 (most significant first) applied to box[x],
// rotated right by `rotation` bits. Factor 1 needs no multiplication.
constexpr RijndaelTable makeTable(const std::array<uint8_t, 256>& box, uint8_t f0, uint8_t f1, uint8_t f2, uint8_t f3,
                                  int rotation)
{
    RijndaelTable table{};
    for (unsigned x = 0; x < 256; ++x) {
        uint8_t s = box[x];
        uint32_t word = uint32_t{multiply(f0, s)} << 24 | uint32_t{multiply(f1, s)} << 16 |
                        uint32_t{multiply(f2, s)} << 8 | uint32_t{multiply(f3, s)};
        table[x] = rotateRight(word, rotation);
    }
    return table;
}

constexpr uint32_t RCON[10] = {0x01000000, 0x02000000, 0x04000000, 0x08000000, 0x10000000,
                               0x20000000, 0x40000000, 0x80000000, 0x1b000000, 0x36000000};

}  // namespace

alignas(64) constinit const RijndaelTable Te0 = makeTable(SBOX, 2, 1, 1, 3, 0);
alignas(64) constinit const RijndaelTable Te1 = makeTable(SBOX, 2, 1, 1, 3, 8);
alignas(64) constinit const RijndaelTable Te2 = makeTable(SBOX, 2, 1, 1, 3, 16);
alignas(64) constinit const RijndaelTable Te3 = makeTable(SBOX, 2, 1, 1, 3, 24);
alignas(64) constinit const RijndaelTable Te4 = makeTable(SBOX, 1, 1, 1, 1, 0);
alignas(64) constinit const RijndaelTable Td0 = makeTable(INV_SBOX, 0x0e, 0x09, 0x0d, 0x0b, 0);
alignas(64) constinit const RijndaelTable Td1 = makeTable(INV_SBOX, 0x0e, 0x09, 0x0d, 0x0b, 8);
alignas(64) constinit const RijndaelTable Td2 = makeTable(INV_SBOX, 0x0e, 0x09, 0x0d, 0x0b, 16);
alignas(64) constinit const RijndaelTable Td3 = makeTable(INV_SBOX, 0x0e, 0x09, 0x0d, 0x0b, 24);
alignas(64) constinit const RijndaelTable Td4 = makeTable(INV_SBOX, 1, 1, 1, 1, 0);

namespace {

using rijndael_detail::byte0;
using rijndael_detail::byte1;
using rijndael_detail::byte2;
using rijndael_detail::byte3;
using rijndael_detail::substituteBytes;

uint32_t subWord(uint32_t w) { return substituteBytes(Te4, w, w, w, w, 0); }

// SubWord(RotWord(w)): the bytes are taken one position further on.
uint32_t subRotWord(uint32_t w) { return subWord((w << 8) | (w >> 24)); }

// One group of four words of a 128-bit key schedule from the group before.
void expand128(uint32_t* w, uint32_t rcon)
{
    w[4] = w[0] ^ subRotWord(w[3]) ^ rcon;
    w[5] = w[1] ^ w[4];
    w[6] = w[2] ^ w[5];
    w[7] = w[3] ^ w[6];
}

// Each Nk-word group after the key: the first word mixes in the rotated and
// substituted last word of the group before; with 8-word keys the fifth word
// is substituted too.
void expandGroups(uint32_t* w, int nk, int totalWords)
{
    for (int i = nk, group = 0; i < totalWords; ++i) {
        uint32_t previous = w[i - 1];
        if (i % nk == 0)
            previous = subRotWord(previous) ^ RCON[group++];
        else if (nk == 8 && i % nk == 4)
            previous = subWord(previous);
        w[i] = w[i - nk] ^ previous;
    }
}

// InvMixColumns of a round-key word: Td0..Td3 hold InvMixColumns of
// InvSubBytes, so the bytes go through the S-box (Te4) first.
uint32_t invMixColumn(uint32_t w)
{
    return Td0[Te4[byte0(w)] & 0xff] ^ Td1[Te4[byte1(w)] & 0xff] ^ Td2[Te4[byte2(w)] & 0xff] ^
           Td3[Te4[byte3(w)] & 0xff];
}

RijndaelState decryptRound(const RijndaelState& s, const uint32_t* k)
{
    return {
        Td0[byte0(s.w0)] ^ Td1[byte1(s.w3)] ^ Td2[byte2(s.w2)] ^ Td3[byte3(s.w1)] ^ k[0],
        Td0[byte0(s.w1)] ^ Td1[byte1(s.w0)] ^ Td2[byte2(s.w3)] ^ Td3[byte3(s.w2)] ^ k[1],
        Td0[byte0(s.w2)] ^ Td1[byte1(s.w1)] ^ Td2[byte2(s.w0)] ^ Td3[byte3(s.w3)] ^ k[2],
        Td0[byte0(s.w3)] ^ Td1[byte1(s.w2)] ^ Td2[byte2(s.w1)] ^ Td3[byte3(s.w0)] ^ k[3],
    };
}

RijndaelState decryptLastRound(const RijndaelState& s, const uint32_t* k)
{
    return {
        substituteBytes(Td4, s.w0, s.w3, s.w2, s.w1, k[0]),
        substituteBytes(Td4, s.w1, s.w0, s.w3, s.w2, k[1]),
        substituteBytes(Td4, s.w2, s.w1, s.w0, s.w3, k[2]),
        substituteBytes(Td4, s.w3, s.w2, s.w1, s.w0, k[3]),
    };
}

// Two rounds per pass, in both directions: the one-block calls serve no hot
// path and stay small; the signature runs rijndaelEncryptState instead.
template <RijndaelState (*round)(const RijndaelState&, const uint32_t*),
          RijndaelState (*lastRound)(const RijndaelState&, const uint32_t*)>
void cipherBlock(const uint32_t roundKeys[], int Nr, const uint8_t in[16], uint8_t out[16])
{
    RijndaelState s = rijndaelLoadState(in) ^ rijndael_detail::roundKey(roundKeys);
    const uint32_t* k = roundKeys + 4;
    for (int pass = Nr / 2 - 1; pass > 0; --pass, k += 8)
        s = round(round(s, k), k + 4);
    s = lastRound(round(s, k), k + 4);
    rijndaelStoreState(s, out);
}

}  // namespace

int rijndaelKeySetupEnc(uint32_t roundKeys[], const uint8_t cipherKey[], int keyBits)
{
    if (keyBits != 128 && keyBits != 192 && keyBits != 256)
        return 0;
    int nk = keyBits / 32;
    int nr = nk + 6;
    for (int i = 0; i < nk; ++i)
        roundKeys[i] = rijndaelLoadWord(cipherKey + 4 * static_cast<ptrdiff_t>(i));
    if (nk == 4) {
        // The key of the upgrade signature: straight through, no loop tests.
        expand128(roundKeys, RCON[0]);
        expand128(roundKeys + 4, RCON[1]);
        expand128(roundKeys + 8, RCON[2]);
        expand128(roundKeys + 12, RCON[3]);
        expand128(roundKeys + 16, RCON[4]);
        expand128(roundKeys + 20, RCON[5]);
        expand128(roundKeys + 24, RCON[6]);
        expand128(roundKeys + 28, RCON[7]);
        expand128(roundKeys + 32, RCON[8]);
        expand128(roundKeys + 36, RCON[9]);
    } else {
        expandGroups(roundKeys, nk, 4 * (nr + 1));
    }
    return nr;
}

int rijndaelKeySetupDec(uint32_t roundKeys[], const uint8_t cipherKey[], int keyBits)
{
    int nr = rijndaelKeySetupEnc(roundKeys, cipherKey, keyBits);
    if (nr == 0)
        return 0;
    // Last round key first...
    for (int i = 0, j = 4 * nr; i < j; i += 4, j -= 4)
        for (int c = 0; c < 4; ++c) {
            uint32_t t = roundKeys[i + c];
            roundKeys[i + c] = roundKeys[j + c];
            roundKeys[j + c] = t;
        }
    // ...and the inner ones through InvMixColumns, for the equivalent inverse
    // cipher, whose rounds have the same shape as the forward ones.
    for (int i = 4; i < 4 * nr; ++i)
        roundKeys[i] = invMixColumn(roundKeys[i]);
    return nr;
}

void rijndaelEncrypt(const uint32_t roundKeys[], int Nr, const uint8_t in[16], uint8_t out[16])
{
    cipherBlock<rijndael_detail::encryptRound, rijndael_detail::encryptLastRound>(roundKeys, Nr, in, out);
}

void rijndaelDecrypt(const uint32_t roundKeys[], int Nr, const uint8_t in[16], uint8_t out[16])
{
    cipherBlock<decryptRound, decryptLastRound>(roundKeys, Nr, in, out);
}
