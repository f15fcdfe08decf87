// SPDX-License-Identifier: MIT
// The commands of upgradesign on a header's signature block: sign and show.
#pragma once

class BlockSigner;

// Adds or replaces the signature block of an upgrade file (`contentPath`
// nullptr: its content follows the header) or of a header alone, for the
// content file beside it. The MAC and the tag stay as they are. Returns the
// upgrade results: UPGRADE_OK, UPGRADE_ERR_OPEN, UPGRADE_ERR_READ (short
// header, wrong tag, unreadable content, a header file that is not 512 bytes
// alone) or UPGRADE_ERR_WRITE.
int UpgradeSignBlock(BlockSigner& signer, const char* headerPath, const char* contentPath);

// Prints the signature block of an upgrade file or header for a person:
// UPGRADE_OK, UPGRADE_ERR_OPEN or UPGRADE_ERR_READ.
int UpgradeShowBlock(const char* path);
