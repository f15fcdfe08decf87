// SPDX-License-Identifier: MIT
// AES-128 one-call wrappers and the CBC-MAC of the upgrade signature.
#pragma once

#include "unitctl/signing/rijndael-core.h"

#include <cstdint>

// Round keys of the last 128-bit key set up by the calls below; rebuilt by
// every call, so nothing carries over between them. Not thread-safe.
extern uint32_t rk[4 * (10 + 1)];

void rijndaelEncrypt128(const uint8_t key[16], const uint8_t in[16], uint8_t out[16]);
void rijndaelDecrypt128(const uint8_t key[16], const uint8_t in[16], uint8_t out[16]);

// CBC-MAC with AES-128: chains the `length` / 16 blocks of `data` from `iv`
// and leaves the last cipher block in `sign`. `iv` is not changed; with no
// whole block `sign` is not written. Chaining two runs (the second starting
// from the first one's `sign`) equals one run over both.
void SignData(const uint8_t key[16], const uint8_t iv[16], unsigned length, const uint8_t* data, uint8_t sign[16]);

// The implementations of SignData, which give the same results: the table
// cipher, everywhere, and the processor's AES instructions, in x86-64 builds
// on processors that have them.
enum class SignEngine { Table, AesNi };

// The engine SignData runs on: the AES instructions where this build and the
// processor have them, else the tables; or what SignDataUse chose.
SignEngine SignDataEngine();

// Makes SignData run on `engine` from now on, so that tests and benchmarks
// can compare the two; false, and no change, where it is not available.
bool SignDataUse(SignEngine engine);
