// SPDX-License-Identifier: MIT
// What every device model inherits: the default requests of a node, and the
// helpers a model opens and refuses with.
#include "sim/device.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <string>

namespace sim {

// ENOTTY is the usual answer of a node that does not know a request.
int Device::ioctl(int, unsigned long, unsigned long) { return failWith(ENOTTY); }
ssize_t Device::read(int fd, void* buf, size_t count) { return ::read(fd, buf, count); }
ssize_t Device::write(int fd, const void* buf, size_t count) { return ::write(fd, buf, count); }
int Device::bind(int fd, const struct sockaddr* addr, socklen_t len) { return ::bind(fd, addr, len); }
ssize_t Device::recvfrom(int fd, void* buf, size_t len, int flags, struct sockaddr* from, socklen_t* fromlen)
{
    return ::recvfrom(fd, buf, len, flags, from, fromlen);
}

int Device::setsockopt(int fd, int level, int name, const void* value, socklen_t length)
{
    return ::setsockopt(fd, level, name, value, length);
}
int Device::getsockopt(int fd, int level, int name, void* value, socklen_t* length)
{
    return ::getsockopt(fd, level, name, value, length);
}

// Always returns -1, so a model can set errno and return in one statement.
int failWith(int error)
{
    errno = error;
    return -1;
}

// Keeps only the read/write mode of the caller's flags; others, such as O_NONBLOCK, are dropped.
int openNull(int flags) { return ::open("/dev/null", (flags & O_ACCMODE) | O_CLOEXEC); }

// Absent means a nonzero number under the key; without the key the node exists. The state is read
// under the board's lock, so this must not be called from within an update().
bool isAbsent(const Board& board, const char* path) { return board.read().flag(std::string("absent.") + path); }

}  // namespace sim
