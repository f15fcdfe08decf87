// SPDX-License-Identifier: MIT
// The way UpgradeComputeSign takes regular files, chosen for a scope: the
// tests check the board's mapped read and the host's reads in every build.
#pragma once

#include "unitctl/signing/vensaupgrade.h"

namespace testsupport {

// Takes regular files `how` for its lifetime.
class UsingAccess {
public:
    explicit UsingAccess(UpgradeAccess how) { UpgradeUseAccess(how); }
    ~UsingAccess() { UpgradeUseAccess(initial_); }
    UsingAccess(const UsingAccess&) = delete;
    UsingAccess& operator=(const UsingAccess&) = delete;

private:
    UpgradeAccess initial_ = UpgradeContentAccess();
};

}  // namespace testsupport
