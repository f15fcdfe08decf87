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
    // A script that reads the size must not take silence for success: a full
    // disk or a closed pipe shows in the write or, at the latest, the flush.
    if (printf("%" PRIdMAX "\n", static_cast<intmax_t>(status.st_size)) < 0 || fflush(stdout) != 0) {
        fprintf(stderr, "bytecount: standard output: %s\n", strerror(errno));
        return 1;
    }
    return 0;
}
