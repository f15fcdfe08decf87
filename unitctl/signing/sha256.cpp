// SPDX-License-Identifier: MIT
#include "unitctl/signing/sha256.h"

#include <cstring>
#include <utility>

namespace {

constexpr uint32_t INITIAL[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

constexpr uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr uint32_t rotr(uint32_t x, unsigned n) { return x >> n | x << (32 - n); }

// A big-endian word of a 4-aligned block: one load and a byte swap (ARMv5
// has no byte-reversing instruction, and assembling bytes costs twice as much).
uint32_t loadBig(const uint8_t* p)
{
    uint32_t v = 0;
    memcpy(&v, __builtin_assume_aligned(p, 4), 4);
    return __builtin_bswap32(v);
}

void storeBig(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// The rotations of each sigma nest, so that an ARM core does each in one
// instruction with its shifter: ror6 ^ ror11 ^ ror25 = ror6(e ^ ror5(e ^ ror14 e)).
constexpr uint32_t bigSigma0(uint32_t a) { return rotr(a ^ rotr(a ^ rotr(a, 9), 11), 2); }
constexpr uint32_t bigSigma1(uint32_t e) { return rotr(e ^ rotr(e ^ rotr(e, 14), 5), 6); }
constexpr uint32_t smallSigma0(uint32_t x) { return rotr(x ^ rotr(x, 11), 7) ^ x >> 3; }
constexpr uint32_t smallSigma1(uint32_t x) { return rotr(x ^ rotr(x, 2), 17) ^ x >> 10; }

struct State {
    uint32_t v[8];
    uint32_t w[16];  // the message schedule, the last 16 words
    uint32_t ab;     // a ^ b of the round before: b ^ c of this one
};

// Round T; the working variables are named by rotation rather than moved.
// Maj(a, b, c) = ((a ^ b) & (b ^ c)) ^ b takes b ^ c from the round before.
template <unsigned T>
[[gnu::always_inline]] inline void round(State& s, uint32_t w)
{
    uint32_t& a = s.v[(0 - T) & 7];
    uint32_t& b = s.v[(1 - T) & 7];
    uint32_t& c = s.v[(2 - T) & 7];
    uint32_t& d = s.v[(3 - T) & 7];
    uint32_t& e = s.v[(4 - T) & 7];
    uint32_t& f = s.v[(5 - T) & 7];
    uint32_t& g = s.v[(6 - T) & 7];
    uint32_t& h = s.v[(7 - T) & 7];
    (void)c;
    h += bigSigma1(e) + (g ^ (e & (f ^ g))) + K[T] + w;
    d += h;
    uint32_t ab = a ^ b;
    h += bigSigma0(a) + ((ab & s.ab) ^ b);
    s.ab = ab;
}

// The schedule's word for round T >= 16, in place of the one 16 before it.
template <unsigned T>
[[gnu::always_inline]] inline uint32_t scheduled(State& s)
{
    uint32_t* w = s.w;
    w[T & 15] += smallSigma1(w[(T - 2) & 15]) + w[(T - 7) & 15] + smallSigma0(w[(T - 15) & 15]);
    return w[T & 15];
}

template <unsigned... T>
[[gnu::always_inline]] inline void firstRounds(State& s, const uint8_t* block, std::integer_sequence<unsigned, T...>)
{
    ((s.w[T] = loadBig(block + size_t{4} * T), round<T>(s, s.w[T])), ...);
}

template <unsigned... T>
[[gnu::always_inline]] inline void laterRounds(State& s, std::integer_sequence<unsigned, T...>)
{
    (round<16 + T>(s, scheduled<16 + T>(s)), ...);
}

// The 64 rounds unrolled: every index and constant is then an immediate.
void compress(uint32_t state[8], const uint8_t* block)
{
    State s;
    memcpy(s.v, state, sizeof s.v);
    s.ab = s.v[1] ^ s.v[2];
    firstRounds(s, block, std::make_integer_sequence<unsigned, 16>());
    laterRounds(s, std::make_integer_sequence<unsigned, 48>());
    for (unsigned i = 0; i < 8; ++i)
        state[i] += s.v[i];
}

// Content is word-aligned where it comes by the window or by the read;
// anything else is copied into alignment first.
void compressAny(uint32_t state[8], const uint8_t* block)
{
    if ((reinterpret_cast<uintptr_t>(block) & 3) == 0) {
        compress(state, block);
        return;
    }
    alignas(4) uint8_t copy[64];
    memcpy(copy, block, sizeof copy);
    compress(state, copy);
}

}  // namespace

void Sha256::reset()
{
    memcpy(state_, INITIAL, sizeof state_);
    used_ = 0;
    length_ = 0;
}

void Sha256::update(const void* data, size_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    length_ += size;
    if (used_ > 0) {
        size_t take = BLOCK - used_ < size ? BLOCK - used_ : size;
        memcpy(buffer_ + used_, bytes, take);
        used_ += take;
        bytes += take;
        size -= take;
        if (used_ < BLOCK)
            return;
        compressAny(state_, buffer_);
        used_ = 0;
    }
    // Whole blocks are hashed where they lie.
    for (; size >= BLOCK; bytes += BLOCK, size -= BLOCK)
        compressAny(state_, bytes);
    if (size > 0)
        memcpy(buffer_, bytes, size);
    used_ = size;
}

void Sha256::finish(uint8_t digest[DIGEST_SIZE])
{
    uint64_t bits = length_ * 8;
    // The padding: a one bit, zeros up to 8 bytes before a block's end, then
    // the length in bits, big-endian.
    uint8_t pad[BLOCK + 8] = {0x80};
    size_t zeros = (used_ < BLOCK - 8 ? BLOCK - 8 : 2 * BLOCK - 8) - used_;
    for (unsigned i = 0; i < 8; ++i)
        pad[zeros + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    update(pad, zeros + 8);
    for (size_t i = 0; i < 8; ++i)
        storeBig(digest + 4 * i, state_[i]);
    reset();
}

void Sha256Of(const void* data, size_t size, uint8_t digest[Sha256::DIGEST_SIZE])
{
    Sha256 sha;
    sha.update(data, size);
    sha.finish(digest);
}
