// SPDX-License-Identifier: MIT
// The kernel's uevent netlink family on the simulated board.
//
// A listener is an AF_UNIX datagram socket bound at <board>/uevent/<port id>
// (".<port id>" when it did not join the uevent group), so a port id is
// taken once per board as netlink takes it once per host. A message that
// the kernel broadcasts goes to every group member; a receive reports the
// sender as a netlink address: port id 0 for the kernel (an unnamed
// sender), else the port id its socket is bound at.
//
// Fault switches: fail.uevent.SOCKET, fail.uevent.BIND, and
// fail.uevent.RECV (each receive drops one message and fails with ENOBUFS,
// as a receive queue overrun does, or with the errno in uevent.recv_error). uevent.race_gadget=<value>: a listener's
// bind first sets the gadget's "connected" attribute to the value, as a host that connects or leaves between a
// command's check and its bind. uevent.error=<errno>: an error pending on every listener (105, ENOBUFS, after a queue
// overrun): poll reports POLLERR until a receive or SO_ERROR takes it. fail.uevent.RCVBUFFORCE refuses the forced
// receive buffer size.
#pragma once

#include "sim/device.h"

#include <string>
#include <vector>

namespace sim {

// socket(PF_NETLINK, type, NETLINK_KOBJECT_UEVENT).
int openUeventSocket(const Board& board, int type, std::unique_ptr<Device>& model);

// One uevent message as the kernel lays it out: the header, then each
// entry, every string ended by a NUL.
std::string ueventMessage(const std::string& header, const std::vector<std::string>& entries);

// Sends `message` to every member of the uevent group, from the kernel
// (`portId` 0) or from a process socket bound at `portId`. Returns how many
// listeners got it, or -1 with errno when the sender cannot be set up.
int broadcastUevent(const Board& board, const std::string& message, uint32_t portId = 0);

}  // namespace sim
