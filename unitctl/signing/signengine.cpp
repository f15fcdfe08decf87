// SPDX-License-Identifier: MIT
// Which implementation SignData runs on. Builds without the AES instructions
// have the tables alone, and their SignData never asks; a program that does
// not ask either carries none of this.
#include "unitctl/signing/rijndael.h"

#if UNITCTL_AESNI
#include <cpuid.h>
#endif

namespace {

#if UNITCTL_AESNI
// CPUID leaf 1 reports AES-NI in bit 25 of ECX. x86-64 always has the SSE
// registers the instructions work on, and the kernel always saves them.
bool processorHasAes()
{
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_AES) != 0;
}

const bool HAVE_AESNI = processorHasAes();
SignEngine engine = HAVE_AESNI ? SignEngine::AesNi : SignEngine::Table;
#else
constexpr bool HAVE_AESNI = false;
SignEngine engine = SignEngine::Table;
#endif

}  // namespace

SignEngine SignDataEngine() { return engine; }

bool SignDataUse(SignEngine wanted)
{
    if (wanted == SignEngine::AesNi && !HAVE_AESNI)
        return false;
    engine = wanted;
    return true;
}
