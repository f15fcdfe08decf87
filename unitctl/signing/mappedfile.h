// SPDX-License-Identifier: MIT
// A regular file read where the page cache holds it, a window of memory at a
// time, instead of copied out of it; and the guard that reading mapped pages
// needs: a page the kernel cannot fill (a device error, a file cut short
// behind the map) raises SIGBUS rather than failing a call.
#pragma once

#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>

class FileWindows {
public:
    // The bytes of `file` from its current position to its end; none when it
    // is not a regular file.
    explicit FileWindows(FILE* file);
    ~FileWindows();
    FileWindows(const FileWindows&) = delete;
    FileWindows& operator=(const FileWindows&) = delete;

    // False for what is not a regular file, or has nothing left: read it.
    bool mappable() const { return fd_ >= 0; }

    // Bytes not taken yet.
    uint64_t left() const { return left_; }

    // The next `length` bytes (at most left()), mapped in place of the window
    // before; nullptr when they cannot be mapped (not mappable(), no address
    // space), and they are left to be read.
    const uint8_t* take(size_t length);

    // Puts the file's position after the bytes taken, where reading them
    // would have left it.
    void settle();

private:
    void unmap();

    FILE* file_;
    int fd_ = -1;
    off_t offset_ = 0;
    uint64_t left_ = 0;
    void* window_ = nullptr;
    size_t windowSize_ = 0;
};

// The call that maps each window: mmap, unless a test has put in one that
// fails part-way or cuts the file short behind the map (and then mmap back).
using WindowMapper = void* (*)(void* address, size_t length, int protection, int flags, int fd, off_t offset);
void FileWindowsUseMapper(WindowMapper map);

// Runs work(context); false when it touched mapped memory that could not be
// read, and it was cut short there. SIGBUS is caught even where the caller
// has it blocked, and the caller's signal mask is as before on return.
// `work` must hold nothing that needs cleaning up (no destructors, no locks,
// no allocations), since it is left by a jump.
bool RunCatchingBusErrors(void (*work)(void* context), void* context);
