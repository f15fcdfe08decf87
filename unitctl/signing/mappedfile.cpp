// SPDX-License-Identifier: MIT
#include "unitctl/signing/mappedfile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csetjmp>
#include <csignal>
#include <cstdint>

namespace {

WindowMapper mapWindow = mmap;

}  // namespace

void FileWindowsUseMapper(WindowMapper map) { mapWindow = map; }

FileWindows::FileWindows(FILE* file) : file_(file)
{
    int fd = fileno(file);
    struct stat status {};
    if (fd < 0 || fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return;
    off_t position = ftello(file);
    if (position < 0 || position >= status.st_size)
        return;
    fd_ = fd;
    offset_ = position;
    left_ = static_cast<uint64_t>(status.st_size - position);
    // Read once, front to back: the kernel reads ahead further.
    (void)posix_fadvise(fd, position, 0, POSIX_FADV_SEQUENTIAL);
}

FileWindows::~FileWindows() { unmap(); }

const uint8_t* FileWindows::take(size_t length)
{
    unmap();
    if (fd_ < 0 || length > left_)
        return nullptr;
    // A map starts on a page; `lead` bytes of it come before the offset.
    off_t lead = offset_ % static_cast<off_t>(sysconf(_SC_PAGESIZE));
    size_t size = static_cast<size_t>(lead) + length;
    // Populated at once: one call sets up the window's pages instead of a
    // fault for each.
    void* window = mapWindow(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd_, offset_ - lead);
    if (window == MAP_FAILED)
        return nullptr;
    window_ = window;
    windowSize_ = size;
    offset_ += static_cast<off_t>(length);
    left_ -= length;
    return static_cast<const uint8_t*>(window) + lead;
}

void FileWindows::settle()
{
    if (fd_ >= 0)
        (void)fseeko(file_, offset_, SEEK_SET);
}

void FileWindows::unmap()
{
    if (window_ != nullptr)
        (void)munmap(window_, windowSize_);
    window_ = nullptr;
}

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
    // A fault's SIGBUS that is blocked is not handled: the kernel kills the
    // process with it. A signal mask is inherited across exec, so the caller
    // may well have it blocked: it is unblocked for the work, and the mask is
    // put back after it, or by the jump, which restores the one saved here.
    // `completed` is not changed between here and a jump, so it holds after one.
    sigset_t busError;
    sigemptyset(&busError);
    sigaddset(&busError, SIGBUS);
    bool completed = false;
    if (sigsetjmp(jump, 1) == 0) {
        sigset_t saved;
        (void)sigprocmask(SIG_UNBLOCK, &busError, &saved);
        work(context);
        (void)sigprocmask(SIG_SETMASK, &saved, nullptr);
        completed = true;
    }
    busErrorJump = nullptr;
    (void)sigaction(SIGBUS, &previous, nullptr);
    return completed;
}
