// SPDX-License-Identifier: MIT
// bytecount: prints the size of one file in bytes.
#include <sys/stat.h>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* USAGE_TEXT = "bytecount <filename>\nReturns file size in bytes";

[[noreturn]] void Usage()
{
    puts(USAGE_TEXT);
    exit(0);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        Usage();
    struct stat status {};
    if (stat(argv[1], &status) != 0) {
        // A size that cannot be known is not printed: callers must not
        // mistake a missing file for an empty one.
        fprintf(stderr, "bytecount: %s: %s\n", argv[1], strerror(errno));
        return 1;
    }
    printf("%" PRIdMAX "\n", static_cast<intmax_t>(status.st_size));
    return 0;
}
