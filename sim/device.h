// SPDX-License-Identifier: MIT
// Device models of the simulated board. Every open device node is backed by
// a real kernel object (a file, FIFO, pty, socket or /dev/null), so poll,
// read and mmap work unmocked; a model takes the requests that the real
// driver would decode, from the raw bytes of their records.
#pragma once

#include "sim/board.h"

#include <sys/socket.h>
#include <sys/types.h>
#include <cstdint>
#include <cstring>
#include <memory>

namespace sim {

class Device {
public:
    virtual ~Device() = default;
    // Requests on the node; the default is a node without requests.
    virtual int ioctl(int fd, unsigned long request, unsigned long arg);
    // Data transfers; the default passes them to the backing object.
    virtual ssize_t read(int fd, void* buf, size_t count);
    virtual ssize_t write(int fd, const void* buf, size_t count);
    // Socket calls; the default passes them to the backing object.
    virtual int bind(int fd, const struct sockaddr* addr, socklen_t len);
    virtual ssize_t recvfrom(int fd, void* buf, size_t len, int flags, struct sockaddr* from, socklen_t* fromlen);
    virtual int setsockopt(int fd, int level, int name, const void* value, socklen_t length);
    virtual int getsockopt(int fd, int level, int name, void* value, socklen_t* length);
    // Bits that poll reports for the node beside those of the backing object:
    // a state the object cannot show, such as a socket's pending error.
    virtual short pollEvents() { return 0; }
    // When (sim::toolClockUs) the node next has something new for poll to
    // report that its backing object cannot show; -1: nothing to come.
    virtual int64_t dueUs() { return -1; }
    // Whether `length` bytes from `offset` may be mapped; the default leaves
    // it to the backing object.
    virtual bool mappable(size_t /*length*/, off_t /*offset*/) { return true; }
    virtual void closed() {}
};

// Little-endian fields of a driver record, read and written byte by byte.
inline uint16_t le16(const void* at)
{
    const auto* b = static_cast<const uint8_t*>(at);
    return static_cast<uint16_t>(b[0] | b[1] << 8);
}
inline uint32_t le32(const void* at)
{
    const auto* b = static_cast<const uint8_t*>(at);
    return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
}
inline void putLe32(void* at, uint32_t value)
{
    auto* b = static_cast<uint8_t*>(at);
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<uint8_t>(value >> (8 * i));
}
inline void* userPointer(unsigned long arg) { return reinterpret_cast<void*>(arg); }

// Result of a failed request, with errno set as the driver would.
int failWith(int error);

// Opens /dev/null as the backing object of a node that only takes requests.
int openNull(int flags);

// Opens a node that only takes requests, served by a model of type M.
template <class M>
int openRequestNode(const Board& board, int flags, std::unique_ptr<Device>& model)
{
    int fd = openNull(flags);
    if (fd >= 0)
        model = std::make_unique<M>(board);
    return fd;
}

// "absent.<path>" in the board state: the node does not exist.
bool isAbsent(const Board& board, const char* path);

}  // namespace sim
