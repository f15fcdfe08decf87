// SPDX-License-Identifier: MIT
#include "unitctl/signing/mappedfile.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csetjmp>
#include <csignal>
#include <cstdint>

MappedRest::MappedRest(FILE* file) : file_(file)
{
    int fd = fileno(file);
    struct stat status {};
    if (fd < 0 || fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return;
    off_t position = ftello(file);
    if (position < 0 || position >= status.st_size)
        return;
    // The map starts on a page; `lead` bytes of it come before the position.
    auto page = static_cast<off_t>(sysconf(_SC_PAGESIZE));
    off_t lead = position % page;
    // A 32-bit process cannot map a file of several GiB: it is read instead.
    if (static_cast<uintmax_t>(status.st_size - position + lead) > SIZE_MAX)
        return;
    auto length = static_cast<size_t>(status.st_size - position + lead);
    void* base = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, position - lead);
    if (base == MAP_FAILED)
        return;
    // Read once, front to back: read ahead far, and drop pages behind.
    (void)madvise(base, length, MADV_SEQUENTIAL);
    base_ = base;
    mappedSize_ = length;
    data_ = static_cast<const uint8_t*>(base) + lead;
    size_ = length - static_cast<size_t>(lead);
}

MappedRest::~MappedRest()
{
    if (base_ != nullptr)
        (void)munmap(base_, mappedSize_);
}

void MappedRest::consume() { (void)fseeko(file_, 0, SEEK_END); }

namespace {

sigjmp_buf* busErrorJump;

void onBusError(int /*signal*/) { siglongjmp(*busErrorJump, 1); }

}  // namespace

bool RunCatchingBusErrors(void (*work)(void* context), void* context)
{
    sigjmp_buf jump;
    struct sigaction catching {};
    struct sigaction previous {};
    catching.sa_handler = onBusError;
    sigemptyset(&catching.sa_mask);
    if (sigaction(SIGBUS, &catching, &previous) != 0)
        return false;
    busErrorJump = &jump;
    // Saving the signal mask: the jump leaves the handler with SIGBUS blocked.
    bool completed = sigsetjmp(jump, 1) == 0;
    if (completed)
        work(context);
    busErrorJump = nullptr;
    (void)sigaction(SIGBUS, &previous, nullptr);
    return completed;
}
