// SPDX-License-Identifier: MIT
// A board whose devices play a script, on a virtual clock, for the fuzz
// targets: the whole OS door is answered in-process, so a wait of seconds
// costs nothing, and a wait that would never end or a loop that spins on a
// device is reported as a crash instead of stalling the fuzzer.
//
// Device streams hold events that become readable at a virtual time; a wait
// with nothing readable moves the clock to the next event or its time-out.
#pragma once

#include <linux/fb.h>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fuzz {

// Bytes that a device offers from virtual time `due` (milliseconds after
// the start of the run) on.
struct Event {
    uint32_t due = 0;
    std::vector<uint8_t> bytes;
    uint32_t sender = 0;  // uevents: the sender's port id (0 is the kernel)
};

// Faults of the uevent listener that a plan can choose among its failing
// nodes, each with the errno the kernel gives, besides "uevent" (every
// request fails with a plain error) and "uevent.bind" (the bind fails):
// - its queue overflows as the first uevent comes: that one is lost (the
//   gadget attribute still shows the state that a gadget's uevent told), and
//   ENOBUFS is pending (poll reports POLLERR) until a receive or SO_ERROR
//   takes it; the socket goes on working;
constexpr const char* UEVENT_OVERRUN = "uevent.overrun";
// - the queue overflows between the poll that reports the first uevent and
//   its receive, which fails with ENOBUFS; the uevent stays queued;
constexpr const char* UEVENT_RECEIVE_OVERRUN = "uevent.recv_overrun";
// - the receive of the first uevent fails with ENOMEM (no memory for the
//   receive); the uevent stays queued;
constexpr const char* UEVENT_RECEIVE_FAILS = "uevent.recv";
// - every poll that watches the listener fails with ENOMEM;
constexpr const char* UEVENT_POLL_FAILS = "uevent.poll";
// - the forced receive buffer size is refused with EPERM, as for a process
//   without CAP_NET_ADMIN; the plain size is granted.
constexpr const char* UEVENT_BUFFER_REFUSED = "uevent.rcvbuf";

struct Plan {
    std::set<std::string> absent;   // nodes that do not exist ("uevent": no netlink socket)
    std::set<std::string> failing;  // nodes whose requests fail, and the listener's faults
    std::deque<Event> serial;       // the BT2 line
    bool serialHangsUp = false;     // the line hangs up once its stream is drained
    std::deque<Event> keys;
    std::deque<Event> uevents;
    std::deque<uint32_t> powerWords;  // the last one repeats; empty: USB in use
    uint32_t pioLevels = 0;           // what a direct register read returns
    std::deque<uint8_t> gauge;        // bytes of gauge reads in order; then 0xFF
    fb_fix_screeninfo fix{};
    fb_var_screeninfo var{};
    std::map<std::string, std::string> files;  // sysfs and procfs contents
    uint32_t timeLimitMs = 3600 * 1000;        // the longest a run may wait
    bool limitStops = false;                   // past the limit: stop (else a fault)
};

// What catchExit gives for a run stopped at its time limit.
constexpr int STILL_WAITING = 1000;

// The most a run may ask of the devices before it counts as spinning.
constexpr unsigned CALL_BUDGET = 20000;

// Starts a run on `plan`: the virtual clock starts, every earlier node is
// forgotten and the process-wide state of the tool is reset.
void begin(Plan plan);
// Ends the run: the real clock and exit() are back.
void end();

uint32_t elapsedMs();
// The listener's faults of the plan that struck during the run.
const std::set<std::string>& struck();
// The plan as the board stands now: streams read, files changed.
const Plan& planNow();
// Everything the tool wrote to the BT2 line during the run.
const std::vector<uint8_t>& serialWritten();

// Runs `body` with exit() turned into a return: gives the status that
// exit() was called with, or `body`'s own result.
int catchExit(int (*body)(void*), void* context);

}  // namespace fuzz
