// SPDX-License-Identifier: MIT
// Kernel uevent listener: the netlink socket that receives the kernel's
// device events, the matching of one event message, and the two waits.
//
// A message is one datagram of NUL-terminated strings: the header
// "<action>@<device path>", then "KEY=value" entries.
#pragma once

#include <sys/types.h>
#include <cstddef>
#include <cstdint>

// At most this much of a datagram is read; the kernel drops the rest.
constexpr size_t UEVENT_BUFFER_SIZE = 512;

// Match mask bits: the message carries the device path, action, status key.
constexpr unsigned UEVENT_HAS_DEVPATH = 1;
constexpr unsigned UEVENT_HAS_ACTION = 2;
constexpr unsigned UEVENT_HAS_STATUS = 4;
constexpr unsigned UEVENT_MATCHED = 7;

// What ueventReceive gives for a datagram that did not come from the kernel:
// any root process may send to the uevent group, so such a message is
// dropped unread rather than believed.
constexpr ssize_t UEVENT_FOREIGN = -2;

// The three keys of a wait by keys, "DEVPATH=...", "ACTION=...",
// "STATUS=...", on the heap for the length of one wait.
struct UeventKeys {
    char* devpath;
    char* action;
    char* status;
};

// Receive buffer asked for the listener: a burst of some hundreds of uevents
// while the gadget wait is away at its battery service fits in.
constexpr int UEVENT_RECEIVE_BUFFER = 1 << 20;

// Creates and binds the listener (port id = process id, the kernel's uevent
// group) with a receive buffer of UEVENT_RECEIVE_BUFFER where the kernel
// allows it. Ends the process through `die` when creating or binding fails.
int ueventOpen();

// Takes the error pending on the listener (the one that made poll report an
// error bit): 0 for none. ENOBUFS means its queue overflowed and uevents were
// lost; the socket itself goes on working.
int ueventTakeError(int fd);

// Receives one datagram. Returns its length (at most `size`), 0, -1 with
// errno when the receive fails, or UEVENT_FOREIGN.
ssize_t ueventReceive(int fd, char* buf, size_t size, int flags);

// Builds the keys; ends the process through `die` when memory runs out.
UeventKeys ueventKeysBuild(const char* devpath, const char* action, const char* status);
void ueventKeysFree(UeventKeys* keys);

// Match mask of one received message of `length` bytes. Only those bytes
// are read, whether or not the last string ends in a NUL.
unsigned ueventMatch(const char* message, size_t length, const UeventKeys* keys);

// True when the message's header (its first string) is exactly `expected`.
bool ueventHeaderIs(const char* message, size_t length, const char* expected);

// Blocks until a message carries all three values, the socket reports end
// of data or a receive fails. Always 0. The socket stays open.
int32_t wait_uevent(const char* devpath, const char* action, const char* status);

// 1 when a message with the header `expected` arrived; 0 when `timeout` ms
// (counted from the start, whatever else arrives; negative: no limit) passed
// without it, when the poll failed, or when the listener failed otherwise
// than by an overrun ("Error receiving data on socket"). An overrun only
// means that messages were lost: the wait reads on. The socket is closed on
// return.
int32_t wait_ueventstr(const char* expected, int32_t timeout);
