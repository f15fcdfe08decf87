// SPDX-License-Identifier: MIT
#include "unitctl/uevent.h"

#include "platform/sys.h"
#include "unitctl/unitctl.h"
#include "unitctl/waitpoll.h"

#include <linux/netlink.h>
#include <poll.h>
#include <unistd.h>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The kernel's netlink address, as bound and as reported for a sender.
static_assert(sizeof(sockaddr_nl) == 12);
static_assert(offsetof(sockaddr_nl, nl_family) == 0);
static_assert(offsetof(sockaddr_nl, nl_pid) == 4);
static_assert(offsetof(sockaddr_nl, nl_groups) == 8);
static_assert(PF_NETLINK == 16 && SOCK_DGRAM == 2 && NETLINK_KOBJECT_UEVENT == 15);
static_assert(MSG_DONTWAIT == 0x40 && (POLLIN | POLLERR) == 9);

namespace {

constexpr uint32_t UEVENT_GROUP = 1;    // the kernel's uevent broadcast group
constexpr uint32_t KERNEL_PORT_ID = 0;  // the sender address of the kernel itself

char* joinKey(const char* key, const char* value)
{
    size_t size = strlen(key) + strlen(value) + 1;
    auto* text = static_cast<char*>(malloc(size));
    if (text == nullptr)
        die("Out of memory\n");
    snprintf(text, size, "%s%s", key, value);
    return text;
}

bool contains(const char* text, size_t size, const char* key)
{
    return memmem(text, size, key, strlen(key)) != nullptr;
}

// How a wake-up of the header wait ended.
enum class Drain { Found, Empty, Failed };

// Reads the queued messages until the one with the expected header, or
// until the queue is empty. An empty queue is the normal end of a burst, not
// a failure; so is an overrun (ENOBUFS), which only says that messages were
// lost: the ones after it are read on the next wake-up. Any other failure
// ends the wait, since the socket would report it again at once.
Drain drainForHeader(int fd, const char* expected)
{
    char buffer[UEVENT_BUFFER_SIZE];
    for (;;) {
        ssize_t got = ueventReceive(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got == 0)
            return Drain::Empty;
        if (got == -1) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)
                return Drain::Empty;
            puts("Error receiving data on socket");
            return Drain::Failed;
        }
        if (got > 0 && ueventHeaderIs(buffer, static_cast<size_t>(got), expected)) {
            puts("Expected event found");
            return Drain::Found;
        }
    }
}

// One wake-up of the header wait. An error bit is taken first: an overrun
// reads on, any other error ends the wait as a failed receive does.
Drain wakeUp(int fd, short revents, const char* expected)
{
    if (pollReport(revents) == PollReport::Error && ueventTakeError(fd) != ENOBUFS) {
        puts("Error receiving data on socket");
        return Drain::Failed;
    }
    return drainForHeader(fd, expected);
}

// The forced size passes the system's limit (root only); otherwise the
// kernel caps the plain one at that limit. A smaller buffer still works.
void enlargeReceiveBuffer(int fd)
{
    const int size = UEVENT_RECEIVE_BUFFER;
    if (sys::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        (void)sys::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

}  // namespace

int ueventOpen()
{
    int fd = sys::socket(PF_NETLINK, SOCK_DGRAM, NETLINK_KOBJECT_UEVENT);
    if (fd < 0)
        die("Not root\n");
    enlargeReceiveBuffer(fd);
    sockaddr_nl address;
    memset(&address, 0, sizeof address);
    address.nl_family = AF_NETLINK;
    address.nl_pid = static_cast<uint32_t>(getpid());
    address.nl_groups = UEVENT_GROUP;
    if (sys::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        die("Bind failed\n");
    return fd;
}

int ueventTakeError(int fd)
{
    int error = 0;
    socklen_t length = sizeof error;
    if (sys::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return errno;
    return error;
}

ssize_t ueventReceive(int fd, char* buf, size_t size, int flags)
{
    sockaddr_nl sender;
    memset(&sender, 0, sizeof sender);
    socklen_t senderLength = sizeof sender;
    ssize_t got = sys::recvfrom(fd, buf, size, flags, reinterpret_cast<sockaddr*>(&sender), &senderLength);
    if (got < 0)
        return got;
    bool fromKernel =
        senderLength >= sizeof sender && sender.nl_family == AF_NETLINK && sender.nl_pid == KERNEL_PORT_ID;
    return fromKernel ? got : UEVENT_FOREIGN;
}

UeventKeys ueventKeysBuild(const char* devpath, const char* action, const char* status)
{
    return {joinKey("DEVPATH=", devpath), joinKey("ACTION=", action), joinKey("STATUS=", status)};
}

void ueventKeysFree(UeventKeys* keys)
{
    free(keys->devpath);
    free(keys->action);
    free(keys->status);
    *keys = {nullptr, nullptr, nullptr};
}

unsigned ueventMatch(const char* message, size_t length, const UeventKeys* keys)
{
    unsigned mask = 0;
    for (size_t offset = 0; offset < length;) {
        const char* text = message + offset;
        size_t size = strnlen(text, length - offset);
        if (contains(text, size, keys->devpath))
            mask |= UEVENT_HAS_DEVPATH;
        if (contains(text, size, keys->action))
            mask |= UEVENT_HAS_ACTION;
        if (contains(text, size, keys->status))
            mask |= UEVENT_HAS_STATUS;
        offset += size + 1;
    }
    return mask;
}

bool ueventHeaderIs(const char* message, size_t length, const char* expected)
{
    size_t size = strnlen(message, length);
    return size == strlen(expected) && memcmp(message, expected, size) == 0;
}

int32_t wait_uevent(const char* devpath, const char* action, const char* status)
{
    int fd = ueventOpen();
    UeventKeys keys = ueventKeysBuild(devpath, action, status);
    char buffer[UEVENT_BUFFER_SIZE];
    for (;;) {
        ssize_t got = ueventReceive(fd, buffer, sizeof buffer, 0);
        if (got == 0)
            break;
        if (got == -1) {
            puts("Error receiving data on socket");
            break;
        }
        if (got > 0 && ueventMatch(buffer, static_cast<size_t>(got), &keys) == UEVENT_MATCHED) {
            puts("expected uevent found");
            break;
        }
    }
    ueventKeysFree(&keys);
    return 0;
}

int32_t wait_ueventstr(const char* expected, int32_t timeout)
{
    int fd = ueventOpen();
    printf("wait for %s\n", expected);
    pollfd entry = {fd, POLLIN | POLLERR, 0};
    // The time-out counts from here, whatever arrives meanwhile: a stream of
    // other uevents (a battery driver sends some every few seconds) must not
    // keep the wait going. A negative time-out waits for ever, as poll does.
    const uint32_t start = monotonicMs();
    Drain drain = Drain::Empty;
    for (bool first = true; drain == Drain::Empty; first = false) {
        int left = timeout < 0 ? -1 : msLeft(start, timeout);
        // The first poll still looks at what is queued, even at time-out 0.
        if ((left == 0 && !first) || sys::poll(&entry, 1, left) <= 0)
            break;
        drain = wakeUp(fd, entry.revents, expected);
    }
    sys::close(fd);
    return drain == Drain::Found ? 1 : 0;
}
