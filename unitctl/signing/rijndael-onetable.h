// SPDX-License-Identifier: MIT
// The CBC-MAC of SignData shaped for the board's ARM926EJ-S: every round on
// the one table Te0, the data and the chain in memory order. SignData's table
// engine in ARM builds; built everywhere, so that host tests check it too.
// Same arguments and results as SignData.
#pragma once

#include <cstdint>

void SignDataOneTable(const uint8_t key[16], const uint8_t iv[16], unsigned length, const uint8_t* data,
                      uint8_t sign[16]);

// The round keys of the last key SignDataOneTable was given, as its loop
// takes them (the whitening and last round keys in memory order), and that
// key. A tool done signing clears them (UpgradeForgetKey).
struct OneTableSchedule {
    uint8_t key[16];
    uint32_t words[4 * (10 + 1)];
    bool built;
};
extern OneTableSchedule oneTableSchedule;
