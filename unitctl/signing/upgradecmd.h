// SPDX-License-Identifier: MIT
// The upgrade signing commands: "checksign" and "createsign".
#pragma once

#include <cstdint>
#include <cstdio>

class UpgradeKeyCheck;
class UpgradeBlockSigner;

// Checks the signature header of the upgrade file at `path` against the
// content behind it: UPGRADE_OK, UPGRADE_ERR_OPEN, UPGRADE_ERR_READ (short
// header, wrong tag, unreadable content) or UPGRADE_ERR_SIGN. With `keys`,
// the header's signature block must also be one of theirs over the same
// content: a missing, malformed, unknown or bad one is a mismatch too, with
// a line on standard error that says which.
int UpgradeCheckSign(const char* path, UpgradeKeyCheck* keys = nullptr);

// The same check of an upgrade file already open for reading, from its
// current position (standard input, for one); the file stays open.
int UpgradeCheckSignFile(FILE* file, UpgradeKeyCheck* keys = nullptr);

// Reads the 512-byte header at the current position of `file` and checks
// its tag: UPGRADE_OK, or UPGRADE_ERR_READ after checksign's message.
int UpgradeReadHeader(FILE* file, uint8_t header[512]);

// When the header's output is opened: on the board before the input is
// read, so that a failed read leaves it empty; on a build host only once the
// signature is known, so that a failed read leaves it as it was.
enum class HeaderOrder { OpenFirst, SignFirst };

// Writes the 512-byte signature header of the file at `inputPath` to
// `outputPath`: UPGRADE_OK, UPGRADE_ERR_OPEN (input), UPGRADE_ERR_WRITE
// (output, also when it names the input file, which is then left untouched)
// or UPGRADE_ERR_READ (input; the output is then left as `order` says). A
// `signer` (SignFirst only) also puts its signature block into the header;
// if it cannot, UPGRADE_ERR_WRITE and the output is not touched.
int UpgradeWriteSign(const char* inputPath, const char* outputPath, HeaderOrder order = HeaderOrder::OpenFirst,
                     UpgradeBlockSigner* signer = nullptr);
