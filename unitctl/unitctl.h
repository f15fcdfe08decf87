// SPDX-License-Identifier: MIT
// Helpers of the command front end shared by the jobs.
#pragma once

#include <cstdint>

// Prints the usage text and ends the process with status 1.
[[noreturn]] void usage();

// Writes `message` to standard error as it stands and ends the process
// with status 248 (fatal set-up failure).
[[noreturn]] void die(const char* message);

// Decimal number in a small file (sysfs attribute): -1 when the file cannot
// be opened, -2 when it reads empty.
int32_t file_to_int(const char* path);

// Signed decimal conversion as strtol does it (leading blanks, a sign,
// digits up to the first other character, 0 without digits), saturated to
// the 32-bit range so that host and board agree.
int32_t toNumber(const char* text);
