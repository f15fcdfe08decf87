// SPDX-License-Identifier: MIT
// The CBC-MAC of SignData shaped for the board's ARM926EJ-S: every round on
// the one table Te0, the data and the chain in memory order. SignData's table
// engine in ARM builds; built everywhere, so that host tests check it too.
// Same arguments and results as SignData.
#pragma once

#include <cstdint>

void SignDataOneTable(const uint8_t key[16], const uint8_t iv[16], unsigned length, const uint8_t* data,
                      uint8_t sign[16]);
