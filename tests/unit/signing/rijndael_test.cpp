// SPDX-License-Identifier: MIT
#include "unitctl/signing/rijndael.h"
#include "unitctl/signing/rijndael-onetable.h"

#include <gtest/gtest.h>
#include <array>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes fromHex(const std::string& hex)
{
    Bytes bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

Bytes counting(size_t n)
{
    Bytes bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(i);
    return bytes;
}

// The field worked out another way than the cipher does it: powers of the
// generator 03 give log and antilog tables, the inverse is 03^(255 - log).
struct Field {
    std::array<uint8_t, 256> exp{};
    std::array<int, 256> log{};
    Field()
    {
        uint8_t x = 1;
        for (int i = 0; i < 255; ++i) {
            exp[i] = x;
            log[x] = i;
            uint8_t twice = static_cast<uint8_t>((x << 1) ^ ((x & 0x80) != 0 ? 0x1b : 0));
            x = static_cast<uint8_t>(x ^ twice);  // x * 03
        }
    }
    uint8_t mul(uint8_t a, uint8_t b) const { return a == 0 || b == 0 ? 0 : exp[(log[a] + log[b]) % 255]; }
    uint8_t inverse(uint8_t a) const { return a == 0 ? 0 : exp[(255 - log[a]) % 255]; }
};

// SubBytes bit by bit: b'i = bi + b(i+4) + b(i+5) + b(i+6) + b(i+7) + ci over
// GF(2), with c = 63, applied to the inverse.
std::array<uint8_t, 256> referenceSbox(const Field& field)
{
    std::array<uint8_t, 256> s{};
    for (int x = 0; x < 256; ++x) {
        uint8_t b = field.inverse(static_cast<uint8_t>(x));
        uint8_t out = 0;
        for (int i = 0; i < 8; ++i) {
            int bit = (b >> i) ^ (b >> ((i + 4) % 8)) ^ (b >> ((i + 5) % 8)) ^ (b >> ((i + 6) % 8)) ^
                      (b >> ((i + 7) % 8)) ^ (0x63 >> i);
            out = static_cast<uint8_t>(out | (bit & 1) << i);
        }
        s[x] = out;
    }
    return s;
}

uint32_t word(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3)
{
    return uint32_t{b0} << 24 | uint32_t{b1} << 16 | uint32_t{b2} << 8 | b3;
}

uint32_t rotr(uint32_t w, int n) { return n == 0 ? w : (w >> n) | (w << (32 - n)); }

}  // namespace

// Appendix C of FIPS-197: the same plain text under 128-, 192- and 256-bit
// keys 00 01 02 ...
TEST(Rijndael, KnownAnswersForEveryKeyLength)
{
    struct Case {
        int keyBits;
        int rounds;
        const char* cipher;
    };
    const Case cases[] = {
        {128, 10, "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {192, 12, "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {256, 14, "8ea2b7ca516745bfeafc49904b496089"},
    };
    const Bytes plain = fromHex("00112233445566778899aabbccddeeff");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyBits);
        Bytes key = counting(static_cast<size_t>(c.keyBits / 8));
        uint32_t roundKeys[RIJNDAEL_MAX_ROUND_KEY_WORDS];
        Bytes out(16);
        ASSERT_EQ(rijndaelKeySetupEnc(roundKeys, key.data(), c.keyBits), c.rounds);
        rijndaelEncrypt(roundKeys, c.rounds, plain.data(), out.data());
        EXPECT_EQ(out, fromHex(c.cipher));
        ASSERT_EQ(rijndaelKeySetupDec(roundKeys, key.data(), c.keyBits), c.rounds);
        rijndaelDecrypt(roundKeys, c.rounds, fromHex(c.cipher).data(), out.data());
        EXPECT_EQ(out, plain);
    }
}

TEST(Rijndael, OneCallWrappersUseTheSharedRoundKeys)
{
    const Bytes key = counting(16);
    const Bytes plain = fromHex("00112233445566778899aabbccddeeff");
    Bytes cipher(16);
    Bytes back(16);
    rijndaelEncrypt128(key.data(), plain.data(), cipher.data());
    EXPECT_EQ(cipher, fromHex("69c4e0d86a7b0430d8cdb78070b4c55a"));
    // The last round key of the same example.
    EXPECT_EQ((std::array<uint32_t, 4>{rk[40], rk[41], rk[42], rk[43]}),
              (std::array<uint32_t, 4>{0x13111d7f, 0xe3944a17, 0xf307a78b, 0x4d2b30c5}));
    rijndaelDecrypt128(key.data(), cipher.data(), back.data());
    EXPECT_EQ(back, plain);
}

TEST(Rijndael, OtherKeyLengthsAreRefused)
{
    const Bytes key = counting(64);
    for (int bits : {0, 64, 127, 129, 512}) {
        uint32_t roundKeys[RIJNDAEL_MAX_ROUND_KEY_WORDS] = {};
        EXPECT_EQ(rijndaelKeySetupEnc(roundKeys, key.data(), bits), 0) << bits;
        EXPECT_EQ(rijndaelKeySetupDec(roundKeys, key.data(), bits), 0) << bits;
        EXPECT_EQ(roundKeys[0], 0u) << bits;
    }
}

TEST(Rijndael, EveryTableEntryFollowsItsRule)
{
    const Field field;
    const std::array<uint8_t, 256> s = referenceSbox(field);
    std::array<uint8_t, 256> si{};
    for (int x = 0; x < 256; ++x)
        si[s[x]] = static_cast<uint8_t>(x);
    // Fixed points of FIPS-197 that pin the reference itself.
    ASSERT_EQ(s[0x00], 0x63);
    ASSERT_EQ(s[0x53], 0xed);
    ASSERT_EQ(si[0x00], 0x52);

    const RijndaelTable* te[] = {&Te0, &Te1, &Te2, &Te3};
    const RijndaelTable* td[] = {&Td0, &Td1, &Td2, &Td3};
    for (int x = 0; x < 256; ++x) {
        SCOPED_TRACE(x);
        uint8_t e = s[x];
        uint8_t d = si[x];
        uint32_t te0 = word(field.mul(2, e), e, e, field.mul(3, e));
        uint32_t td0 = word(field.mul(0x0e, d), field.mul(0x09, d), field.mul(0x0d, d), field.mul(0x0b, d));
        for (int t = 0; t < 4; ++t) {
            ASSERT_EQ((*te[t])[x], rotr(te0, 8 * t)) << "Te" << t;
            ASSERT_EQ((*td[t])[x], rotr(td0, 8 * t)) << "Td" << t;
        }
        ASSERT_EQ(Te4[x], word(e, e, e, e));
        ASSERT_EQ(Td4[x], word(d, d, d, d));
    }
}

// The ways to the MAC: SignData on each engine, and the board's one-table
// path called directly, so that builds for other processors check it too.
struct MacPath {
    const char* name;
    SignEngine engine;
    decltype(&SignData) mac;
};

void PrintTo(const MacPath& path, std::ostream* out) { *out << path.name; }

// The SignData cases run on every path this build and processor have.
class SignDataOn : public ::testing::TestWithParam<MacPath> {
protected:
    void SetUp() override
    {
        if (!SignDataUse(GetParam().engine))
            GTEST_SKIP() << "not available here";
    }
    void TearDown() override { SignDataUse(initial_); }

    static void mac(const uint8_t key[16], const uint8_t iv[16], unsigned length, const uint8_t* data, uint8_t sign[16])
    {
        GetParam().mac(key, iv, length, data, sign);
    }

private:
    SignEngine initial_ = SignDataEngine();
};

INSTANTIATE_TEST_SUITE_P(Paths, SignDataOn,
                         ::testing::Values(MacPath{"Table", SignEngine::Table, SignData},
                                           MacPath{"AesNi", SignEngine::AesNi, SignData},
                                           MacPath{"OneTable", SignEngine::Table, SignDataOneTable}),
                         [](const ::testing::TestParamInfo<MacPath>& path) { return path.param.name; });

// One block from a zero chaining value is the block's cipher: the known
// answers of FIPS-197 (Appendix B, and C.1), which pin the key expansion.
TEST_P(SignDataOn, OneBlockFromZeroIsTheCipher)
{
    struct Case {
        const char* key;
        const char* plain;
        const char* cipher;
    };
    const Case cases[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"},
        {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    };
    const Bytes zero(16);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        Bytes sign(16);
        mac(fromHex(c.key).data(), zero.data(), 16, fromHex(c.plain).data(), sign.data());
        EXPECT_EQ(sign, fromHex(c.cipher));
    }
}

TEST_P(SignDataOn, OneBlockIsTheCipherOfBlockXorChainingValue)
{
    const Bytes key = fromHex("2b7e151628aed2a6abf7158809cf4f3c");
    const Bytes iv = fromHex("000102030405060708090a0b0c0d0e0f");
    const Bytes block = fromHex("6bc1bee22e409f96e93d7e117393172a");
    Bytes mixed(16);
    for (int i = 0; i < 16; ++i)
        mixed[i] = block[i] ^ iv[i];
    Bytes expected(16);
    rijndaelEncrypt128(key.data(), mixed.data(), expected.data());
    Bytes sign(16);
    mac(key.data(), iv.data(), 16, block.data(), sign.data());
    EXPECT_EQ(sign, expected);
}

// Chaining block by block through the single-block cipher, at lengths that
// are not whole blocks too (the rest is left out), and from data at an
// address that is not word-aligned.
TEST_P(SignDataOn, EqualsTheChainOfSingleBlocks)
{
    const Bytes key = fromHex("8e73b0f7da0e6452c810f32b809079e5");
    const Bytes iv = fromHex("0f1e2d3c4b5a69788796a5b4c3d2e1f0");
    Bytes data(16 * 70 + 9);
    uint32_t x = 99;
    for (uint8_t& b : data) {
        x = x * 1664525 + 1013904223;
        b = static_cast<uint8_t>(x >> 24);
    }
    Bytes shifted(1);
    shifted.insert(shifted.end(), data.begin(), data.end());
    for (unsigned length : {32u, 47u, 160u, 16u * 70 + 9}) {
        SCOPED_TRACE(length);
        Bytes chain = iv;
        for (unsigned at = 0; at + 16 <= length; at += 16) {
            Bytes mixed(16);
            for (unsigned i = 0; i < 16; ++i)
                mixed[i] = data[at + i] ^ chain[i];
            rijndaelEncrypt128(key.data(), mixed.data(), chain.data());
        }
        Bytes sign(16);
        mac(key.data(), iv.data(), length, data.data(), sign.data());
        EXPECT_EQ(sign, chain);
        Bytes unaligned(16);
        mac(key.data(), iv.data(), length, shifted.data() + 1, unaligned.data());
        EXPECT_EQ(unaligned, chain);
    }
}

// The file signature is computed a read buffer at a time, each run chained
// from the last: that must equal one run over everything.
TEST_P(SignDataOn, RunsChainIntoOne)
{
    const Bytes key = counting(16);
    const Bytes iv = fromHex("f0e0d0c0b0a090807060504030201000");
    const Bytes data = counting(1024);
    Bytes whole(16);
    mac(key.data(), iv.data(), 1024, data.data(), whole.data());
    Bytes first(16);
    Bytes second(16);
    mac(key.data(), iv.data(), 512, data.data(), first.data());
    mac(key.data(), first.data(), 512, data.data() + 512, second.data());
    EXPECT_EQ(second, whole);
}

TEST_P(SignDataOn, NoWholeBlockWritesNothingAndTheChainingValueStays)
{
    const Bytes key = counting(16);
    const Bytes iv = fromHex("000102030405060708090a0b0c0d0e0f");
    const Bytes data = counting(48);
    for (unsigned length : {0u, 15u}) {
        Bytes sign(16, 0xee);
        mac(key.data(), iv.data(), length, data.data(), sign.data());
        EXPECT_EQ(sign, Bytes(16, 0xee)) << length;
    }
    Bytes copy = iv;
    Bytes sign(16);
    mac(key.data(), copy.data(), 48, data.data(), sign.data());
    EXPECT_EQ(copy, iv);
}

#if defined(__x86_64__)
// The processor's AES flag, as the kernel shows it.
bool kernelReportsAes()
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);)
        if (line.rfind("flags", 0) == 0)
            return (line + " ").find(" aes ") != std::string::npos;
    return false;
}

// Where the processor has the AES instructions, SignData runs on them;
// elsewhere on the tables, and they cannot be chosen.
TEST(SignDataEngine, TakesTheAesInstructionsWhereTheProcessorHasThem)
{
    const SignEngine initial = SignDataEngine();
    const bool aes = kernelReportsAes();
    EXPECT_EQ(initial, aes ? SignEngine::AesNi : SignEngine::Table);
    EXPECT_EQ(SignDataUse(SignEngine::AesNi), aes);
    EXPECT_TRUE(SignDataUse(SignEngine::Table));
    EXPECT_EQ(SignDataEngine(), SignEngine::Table);
    SignDataUse(initial);
}
#else
TEST(SignDataEngine, OtherMachinesHaveTheTablesAlone)
{
    EXPECT_EQ(SignDataEngine(), SignEngine::Table);
    EXPECT_FALSE(SignDataUse(SignEngine::AesNi));
    EXPECT_EQ(SignDataEngine(), SignEngine::Table);
}
#endif
