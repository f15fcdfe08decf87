// SPDX-License-Identifier: MIT
// A board's key set, from its generated upgradekeys.h: the count, and each
// key's uncompressed point. A set of none links no public-key code at all.
#include "unitctl/signing/boardkeys.h"

#include "upgradekeys.h"

#if UNITCTL_UPGRADE_KEY_COUNT > 0
#include "unitctl/signing/keycheck.h"

namespace {

constexpr uint8_t KEYS[][UPGRADE_PUBLIC_KEY_SIZE] = {UNITCTL_UPGRADE_KEYS};
constexpr UpgradeKeyring KEYRING{KEYS, UNITCTL_UPGRADE_KEY_COUNT};
UpgradeKeyringCheck check(KEYRING);

}  // namespace

UpgradeKeyCheck* UpgradeBoardKeyCheck() { return &check; }
#else
UpgradeKeyCheck* UpgradeBoardKeyCheck() { return nullptr; }
#endif
