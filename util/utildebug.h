// SPDX-License-Identifier: MIT
// Hex dumps for diagnostics.
#pragma once

#include <cstdio>

// Writes `length` bytes at `data` to `out`, 16 a line, each line led by the
// address of its first byte ("%p: "); a byte is " %02x", or " c " for a
// printable byte when `showChars` is set. After the first all-zero line of
// 16, further zero lines are left out. Ends with a line end (an empty
// buffer gives the address alone).
void FileDumpData(FILE* out, const void* data, unsigned length, int showChars);
// The same dump on standard error.
void DumpData(const void* data, unsigned length, int showChars);
// The same dump into the file `path`, created or truncated; a file that
// cannot be opened is skipped without a word.
void FileDumpDataName(const char* path, const void* data, unsigned length, int showChars);
// The bytes as they are into the file `path`, created or truncated; a file
// that cannot be opened is skipped without a word.
void FileDumpDataBin(const char* path, const void* data, unsigned length);
