// SPDX-License-Identifier: MIT
// The upgrade signing commands: "checksign" and "createsign".
#pragma once

#include <cstdio>

// Checks the signature header of the upgrade file at `path` against the
// content behind it: UPGRADE_OK, UPGRADE_ERR_OPEN, UPGRADE_ERR_READ (short
// header, wrong tag, unreadable content) or UPGRADE_ERR_SIGN.
int UpgradeCheckSign(const char* path);

// The same check of an upgrade file already open for reading, from its
// current position (standard input, for one); the file stays open.
int UpgradeCheckSignFile(FILE* file);

// When the header's output is opened: on the board before the input is
// read, so that a failed read leaves it empty; on a build host only once the
// signature is known, so that a failed read leaves it as it was.
enum class HeaderOrder { OpenFirst, SignFirst };

// Writes the 512-byte signature header of the file at `inputPath` to
// `outputPath`: UPGRADE_OK, UPGRADE_ERR_OPEN (input), UPGRADE_ERR_WRITE
// (output, also when it names the input file, which is then left untouched)
// or UPGRADE_ERR_READ (input; the output is then left as `order` says).
int UpgradeWriteSign(const char* inputPath, const char* outputPath, HeaderOrder order = HeaderOrder::OpenFirst);
