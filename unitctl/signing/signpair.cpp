// SPDX-License-Identifier: MIT
// The signing pair a program is built with: compiled once with the build's
// pair (unitctl, upgradesign) and once with the development pair (the
// simulated board and the tests), each from its own generated signkey.h.
#include "signkey.h"
#include "unitctl/signing/vensaupgrade.h"

uint8_t UpgradeSignIv[16] = {UNITCTL_SIGN_IV_BYTES};
uint8_t UpgradeSignKey[16] = {UNITCTL_SIGN_KEY_BYTES};
