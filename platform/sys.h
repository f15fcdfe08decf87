// SPDX-License-Identifier: MIT
// The one door to the operating system for device nodes, sysfs, procfs,
// kernel sockets, the clock and sleeps. Each function has the POSIX signature
// of its namesake.
// Three back ends implement it, one linked into each program:
//   platform/linux.cpp                    forwards to the C library (the shipped tools);
//   sim/simsys.cpp                        the simulated board in a directory (unitctl-sim,
//                                         devboard, the tests);
//   tests/fuzz/support/scripted_board.cpp devices that answer from a fuzzer's input on a
//                                         virtual clock (the fuzz targets).
#pragma once

#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>
#include <termios.h>
#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace sys {

int open(const char* path, int flags, mode_t mode = 0);
int close(int fd);
ssize_t read(int fd, void* buf, size_t count);
ssize_t write(int fd, const void* buf, size_t count);

// The argument is a value or an address, handed to the driver unchanged.
int ioctl(int fd, unsigned long request, unsigned long arg);
inline int ioctl(int fd, unsigned long request, void* arg)
{
    return ioctl(fd, request, reinterpret_cast<unsigned long>(arg));
}

int poll(struct pollfd* fds, nfds_t nfds, int timeout);
int select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, struct timeval* timeout);

int socket(int domain, int type, int protocol);
int bind(int fd, const struct sockaddr* addr, socklen_t len);
ssize_t recv(int fd, void* buf, size_t len, int flags);
ssize_t recvfrom(int fd, void* buf, size_t len, int flags, struct sockaddr* from, socklen_t* fromlen);
int setsockopt(int fd, int level, int name, const void* value, socklen_t length);
int getsockopt(int fd, int level, int name, void* value, socklen_t* length);

void* mmap(void* addr, size_t len, int prot, int flags, int fd, off_t offset);
int munmap(void* addr, size_t len);

FILE* fopen(const char* path, const char* mode);

int tcgetattr(int fd, struct termios* t);
int tcsetattr(int fd, int action, const struct termios* t);
int tcdrain(int fd);

// The wall clock and the sleeps. A `select` with no descriptors is a sleep too.
int gettimeofday(struct timeval* tv, void* tz);
int clock_gettime(clockid_t clock, struct timespec* ts);
int nanosleep(const struct timespec* req, struct timespec* rem);
int usleep(useconds_t usec);

}  // namespace sys
