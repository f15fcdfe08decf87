// SPDX-License-Identifier: MIT
// The rest of an open regular file as memory, read where it lies in the page
// cache instead of copied out of it, and the guard that reading mapped pages
// needs: a page the kernel cannot fill (a device error, a file cut short
// behind the map) raises SIGBUS rather than failing a call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

class MappedRest {
public:
    // Maps `file` from its current position to its end; mapped() is false
    // when the file cannot be mapped (not a regular file, too large for the
    // address space, no descriptor) and it should be read instead.
    explicit MappedRest(FILE* file);
    ~MappedRest();
    MappedRest(const MappedRest&) = delete;
    MappedRest& operator=(const MappedRest&) = delete;

    bool mapped() const { return base_ != nullptr; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

    // Moves the file's position to its end, where reading it would have left it.
    void consume();

private:
    FILE* file_;
    void* base_ = nullptr;
    size_t mappedSize_ = 0;
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

// Runs work(context); false when it touched mapped memory that could not be
// read, and it was cut short there. `work` must hold nothing that needs
// cleaning up (no destructors, no locks, no allocations), since it is left
// by a jump.
bool RunCatchingBusErrors(void (*work)(void* context), void* context);
