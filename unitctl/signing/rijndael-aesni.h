// SPDX-License-Identifier: MIT
// The CBC-MAC of SignData on the x86-64 AES instructions (AES-NI), in x86-64
// builds only. Run it only on processors that report the instructions (see
// signengine.cpp): elsewhere it stops on an illegal instruction.
#pragma once

#include <cstdint>

void SignDataAesni(const uint8_t key[16], const uint8_t iv[16], unsigned length, const uint8_t* data, uint8_t sign[16]);
