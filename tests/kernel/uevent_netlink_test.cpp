// SPDX-License-Identifier: MIT
// The uevent listener of the shipped backend against the real kernel, in a
// network namespace of its own so that nothing else hears the test.
#include "unitctl/events/uevent.h"

#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

namespace {

const std::string MESSAGE = std::string("add@/block/sda") + '\0' + "ACTION=add" + '\0' + "SEQNUM=unitctl-test" + '\0';

// Why netlink uevent sockets cannot be bound here, or "" when they can.
std::string netlinkUnavailable()
{
    int fd = socket(PF_NETLINK, SOCK_DGRAM, NETLINK_KOBJECT_UEVENT);
    if (fd < 0)
        return std::string("no uevent socket: ") + strerror(errno);
    sockaddr_nl address = {AF_NETLINK, 0, 0, 1};
    std::string why = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
                          ? ""
                          : std::string("no uevent group: ") + strerror(errno);
    close(fd);
    return why;
}

// Another process broadcasts MESSAGE to the uevent group; its exit status
// is 0 when the kernel took it.
int broadcastFromAnotherProcess()
{
    pid_t child = fork();
    if (child == 0) {
        int fd = socket(PF_NETLINK, SOCK_DGRAM, NETLINK_KOBJECT_UEVENT);
        sockaddr_nl group = {AF_NETLINK, 0, 0, 1};
        ssize_t sent =
            fd < 0 ? -1
                   : sendto(fd, MESSAGE.data(), MESSAGE.size(), 0, reinterpret_cast<sockaddr*>(&group), sizeof group);
        _exit(sent == static_cast<ssize_t>(MESSAGE.size()) ? 0 : 1);
    }
    int status = -1;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(KernelUevent, TheListenerIgnoresAUeventThatAnotherProcessBroadcasts)
{
    if (unshare(CLONE_NEWNET) != 0)
        GTEST_SKIP() << "needs a private network namespace (unshare -n), not permitted here: " << strerror(errno);
    std::string why = netlinkUnavailable();
    if (!why.empty())
        GTEST_SKIP() << "the kernel (or the emulator) offers no netlink uevents: " << why;

    int fd = ueventOpen();
    sockaddr_nl bound = {};
    socklen_t length = sizeof bound;
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length), 0);
    EXPECT_EQ(bound.nl_pid, static_cast<uint32_t>(getpid()));
    EXPECT_EQ(bound.nl_groups, 1u);

    ASSERT_EQ(broadcastFromAnotherProcess(), 0) << "the kernel refused the broadcast";
    // The kernel's own uevents may come too; the test's message must come
    // marked as foreign.
    bool foreign = false;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!foreign && std::chrono::steady_clock::now() < end) {
        pollfd entry = {fd, POLLIN, 0};
        ASSERT_GE(poll(&entry, 1, 1000), 0);
        char buffer[UEVENT_BUFFER_SIZE];
        ssize_t got = ueventReceive(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) {
            EXPECT_EQ(std::string(buffer, static_cast<size_t>(got)).find("unitctl-test"), std::string::npos)
                << "a message of another process was taken for the kernel's";
        }
        foreign = got == UEVENT_FOREIGN;
    }
    EXPECT_TRUE(foreign);
    close(fd);
}
