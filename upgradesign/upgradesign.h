// SPDX-License-Identifier: MIT
// upgradesign: makes and checks upgrade file signatures on a build host,
// with the signing code of unitctl's createsign and checksign and no board.
#pragma once

// Exit statuses of its own; the signing commands end with the upgrade
// results (vensaupgrade.h), as unitctl's do.
constexpr int UPGRADESIGN_USAGE = 1;
constexpr int UPGRADESIGN_BAD_KEY_FILE = 2;

// Prints a usage error, `message` and then `detail`, and the hint to --help
// on standard error: UPGRADESIGN_USAGE.
int UpgradesignUsageError(const char* message, const char* detail);

// The whole command line, as main gets it; returns the exit status.
int UpgradesignMain(int argc, char** argv);
