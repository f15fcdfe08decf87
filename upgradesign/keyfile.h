// SPDX-License-Identifier: MIT
// The signing key file, the format the build reads its production pair from:
// text lines, of which blank ones and those whose first non-blank character
// is '#' are skipped; exactly two others remain, the AES-128 key and then the
// initial chaining value, each 32 hexadecimal digits (either case), with
// blanks around them and a CR before the line end allowed. A file over
// 4096 bytes is refused.
#pragma once

#include <sys/types.h>
#include <cstddef>
#include <cstdint>

// Reads the pair in the key file at `path` into `iv` and `key`. On any fault
// prints a message naming the file (and the line, where there is one) on
// standard error and returns false; `iv` and `key` are then undefined. The
// messages never show what the file holds.
bool ReadSignKeyFile(const char* path, uint8_t iv[16], uint8_t key[16]);

// Reads the whole of the open key file `fd` into `text` with read(2), so that
// no stream keeps a copy of it, and at most one byte over `size` - 1, so that
// a device or a mistaken path is never read further: its length, or -1 after
// a message on standard error. The caller clears `text`.
ssize_t ReadKeyText(int fd, const char* path, char* text, size_t size);
