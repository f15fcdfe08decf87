// SPDX-License-Identifier: MIT
// Production backend: every call goes straight to the C library.
#include "platform/sys.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace sys {

// Hands the arguments of each function to the global C library function of the same name and
// returns its result as it is, so callers see the usual return values and errno. The leading ::
// matters: without it the name would resolve to the sys function itself and recurse. Nothing is
// retried or remembered here, so short reads and EINTR are left to the caller.
int open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int close(int fd) { return ::close(fd); }
ssize_t read(int fd, void* buf, size_t count) { return ::read(fd, buf, count); }
ssize_t write(int fd, const void* buf, size_t count) { return ::write(fd, buf, count); }
// On Linux an unsigned long is as wide as a pointer, so an address cast by the void* overload
// arrives intact.
int ioctl(int fd, unsigned long request, unsigned long arg) { return ::ioctl(fd, request, arg); }
int poll(struct pollfd* fds, nfds_t nfds, int timeout) { return ::poll(fds, nfds, timeout); }
int select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, struct timeval* timeout)
{
    // The sets are overwritten with the ready descriptors, and Linux also reduces `timeout` to the
    // time left; refill both before calling again.
    return ::select(nfds, readfds, writefds, exceptfds, timeout);
}
int socket(int domain, int type, int protocol) { return ::socket(domain, type, protocol); }
int bind(int fd, const struct sockaddr* addr, socklen_t len) { return ::bind(fd, addr, len); }
ssize_t recv(int fd, void* buf, size_t len, int flags) { return ::recv(fd, buf, len, flags); }
ssize_t recvfrom(int fd, void* buf, size_t len, int flags, struct sockaddr* from, socklen_t* fromlen)
{
    // `fromlen` carries the buffer's capacity in and the address length out, so it needs resetting
    // before another call.
    return ::recvfrom(fd, buf, len, flags, from, fromlen);
}
int setsockopt(int fd, int level, int name, const void* value, socklen_t length)
{
    return ::setsockopt(fd, level, name, value, length);
}
int getsockopt(int fd, int level, int name, void* value, socklen_t* length)
{
    return ::getsockopt(fd, level, name, value, length);
}
void* mmap(void* addr, size_t len, int prot, int flags, int fd, off_t offset)
{
    // Failure is MAP_FAILED, not null.
    return ::mmap(addr, len, prot, flags, fd, offset);
}
int munmap(void* addr, size_t len) { return ::munmap(addr, len); }
FILE* fopen(const char* path, const char* mode) { return ::fopen(path, mode); }
int tcgetattr(int fd, struct termios* t) { return ::tcgetattr(fd, t); }
int tcsetattr(int fd, int action, const struct termios* t) { return ::tcsetattr(fd, action, t); }
int tcdrain(int fd) { return ::tcdrain(fd); }
int gettimeofday(struct timeval* tv, void* tz) { return ::gettimeofday(tv, static_cast<struct timezone*>(tz)); }
int clock_gettime(clockid_t clock, struct timespec* ts) { return ::clock_gettime(clock, ts); }
int nanosleep(const struct timespec* req, struct timespec* rem) { return ::nanosleep(req, rem); }
int usleep(useconds_t usec) { return ::usleep(usec); }

}  // namespace sys
