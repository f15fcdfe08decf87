// SPDX-License-Identifier: MIT
// The public-key check that this board makes of every upgrade file beside
// its MAC: linked in with the board's key set (boardkeys.cpp, built once per
// set: the build's UNITCTL_UPGRADE_PUBLIC_KEYS, the tests', none).
#pragma once

#include "unitctl/signing/upgradeblock.h"

// nullptr on a board built without upgrade keys: it checks the MAC alone.
UpgradeKeyCheck* UpgradeBoardKeyCheck();
