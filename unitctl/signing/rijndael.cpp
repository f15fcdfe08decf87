// SPDX-License-Identifier: MIT
#include "unitctl/signing/rijndael.h"

#if UNITCTL_AESNI
#include "unitctl/signing/rijndael-aesni.h"
#endif
#if defined(__arm__)
#include "unitctl/signing/rijndael-onetable.h"
#endif

uint32_t rk[4 * (10 + 1)];

void rijndaelEncrypt128(const uint8_t key[16], const uint8_t in[16], uint8_t out[16])
{
    int nr = rijndaelKeySetupEnc(rk, key, 128);
    rijndaelEncrypt(rk, nr, in, out);
}

void rijndaelDecrypt128(const uint8_t key[16], const uint8_t in[16], uint8_t out[16])
{
    int nr = rijndaelKeySetupDec(rk, key, 128);
    rijndaelDecrypt(rk, nr, in, out);
}

#if !defined(__arm__)
namespace {

// The key is expanded once per call rather than once per block (the same
// schedule every time), and the chaining value stays in words between blocks:
// each block's cipher depends on the one before, so the chain's latency is
// the cost.
RIJNDAEL_INLINE void signDataTable(const uint8_t key[16], const uint8_t iv[16], unsigned length, const uint8_t* data,
                                   uint8_t sign[16])
{
    unsigned blocks = length / 16;
    if (blocks == 0)
        return;
    rijndaelKeySetupEnc(rk, key, 128);
    RijndaelState chain = rijndaelLoadState(iv);
    for (const uint8_t* block = data; blocks > 0; --blocks, block += 16)
        chain = rijndaelEncryptState<10>(rk, chain ^ rijndaelLoadState(block));
    rijndaelStoreState(chain, sign);
}

}  // namespace
#endif

void SignData(const uint8_t key[16], const uint8_t iv[16], unsigned length, const uint8_t* data, uint8_t sign[16])
{
#if UNITCTL_AESNI
    if (SignDataEngine() == SignEngine::AesNi) {
        SignDataAesni(key, iv, length, data, sign);
        return;
    }
#endif
#if defined(__arm__)
    // The board's core: one table, which leaves its small data cache to the
    // content.
    SignDataOneTable(key, iv, length, data, sign);
#else
    signDataTable(key, iv, length, data, sign);
#endif
}
