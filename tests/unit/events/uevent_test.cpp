// SPDX-License-Identifier: MIT
#include "sim/models/uevent.h"
#include "platform/sys.h"
#include "tests/support/board_fixture.h"
#include "tests/support/capture.h"
#include "unitctl/events/uevent.h"
#include "unitctl/exitstatus.h"

#include <linux/netlink.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

using testsupport::BoardTest;
using namespace std::chrono_literals;

namespace {

constexpr const char* GADGET = "/devices/platform/at91_udc/gadget";

// The exact bytes of a received message, without a final NUL unless given.
std::string bytes(std::initializer_list<std::string> strings, bool finalNul = true)
{
    std::string message;
    for (const std::string& s : strings)
        message += s + '\0';
    if (!finalNul && !message.empty())
        message.pop_back();
    return message;
}

// Matches in a buffer of exactly the message's size, so that a read past
// its end is caught by the address sanitizer.
unsigned match(const std::string& message, const UeventKeys& keys)
{
    std::unique_ptr<char[]> exact(new char[message.size()]);
    memcpy(exact.get(), message.data(), message.size());
    return ueventMatch(exact.get(), message.size(), &keys);
}

bool headerIs(const std::string& message, const char* expected)
{
    std::unique_ptr<char[]> exact(new char[message.size()]);
    memcpy(exact.get(), message.data(), message.size());
    return ueventHeaderIs(exact.get(), message.size(), expected);
}

}  // namespace

TEST(UeventMatch, KeysMayStandInAnyStringsInAnyOrderButAllInOneMessage)
{
    UeventKeys keys = ueventKeysBuild(GADGET, "change", "connected");
    EXPECT_STREQ(keys.devpath, "DEVPATH=/devices/platform/at91_udc/gadget");
    EXPECT_STREQ(keys.action, "ACTION=change");
    EXPECT_STREQ(keys.status, "STATUS=connected");
    struct Case {
        std::string message;
        unsigned mask;
    };
    const std::string devpath = std::string("DEVPATH=") + GADGET;
    const Case cases[] = {
        {bytes({"change@/devices/platform/at91_udc/gadget", "ACTION=change", devpath, "STATUS=connected"}), 7},
        {bytes({"x", "STATUS=connected", devpath, "ACTION=change"}), 7},
        // The value "disconnected" ends in the awaited status but is another value.
        {bytes({"change@g", "ACTION=change", devpath, "STATUS=disconnected"}), 3},
        // A child device extends the path: the path bit is set all the same.
        {bytes({"add@g", devpath + "/child", "ACTION=add"}), 1},
        // A key anywhere within a string counts, also in the header.
        {bytes({"ACTION=change" + devpath + "STATUS=connected"}), 7},
        // The status key in the last string, without its final NUL.
        {bytes({"change@g", "ACTION=change", devpath, "STATUS=connected"}, false), 7},
        // Cut inside the last key: it is not there.
        {bytes({"change@g", "ACTION=change", devpath, "STATUS=connecte"}, false), 3},
        // Empty strings between entries are skipped over.
        {bytes({"", "", "ACTION=change", ""}), 2},
        {std::string(1, '\0'), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(match(c.message, keys), c.mask) << c.message;
    // Path and action in one message, status in the next: neither matches.
    EXPECT_EQ(match(bytes({"change@g", devpath, "ACTION=change"}), keys), 3u);
    EXPECT_EQ(match(bytes({"change@g", "STATUS=connected"}), keys), 4u);
    ueventKeysFree(&keys);
    EXPECT_EQ(keys.devpath, nullptr);
}

TEST(UeventMatch, HeaderMustEqualTheExpectedTextExactly)
{
    struct Case {
        std::string message;
        bool equal;
    };
    const Case cases[] = {
        {bytes({"add@/block/sda", "ACTION=add"}), true},
        {bytes({"add@/block/sda"}, false), true},           // no NUL at all
        {bytes({"add@/block/sda1", "ACTION=add"}), false},  // a partition of the disk
        {bytes({"add@/block/sd"}, false), false},           // cut short
        {bytes({"remove@/block/sda"}), false},
        {bytes({"ACTION=add", "add@/block/sda"}), false},  // only the first string is the header
        {std::string(1, '\0'), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(headerIs(c.message, "add@/block/sda"), c.equal) << c.message;
}

class UeventListener : public BoardTest {
protected:
    // Sends `messages` (as the kernel, or from the given port ids) once the
    // listener of this process is bound.
    void sendWhenBound(const std::vector<std::pair<std::string, uint32_t>>& messages)
    {
        sender_ = std::thread([this, messages] {
            std::string bound = sim::format("bind port=%d groups=0x1 -> 0", getpid());
            auto end = std::chrono::steady_clock::now() + 30s;
            while (!contains(traffic("uevent"), bound) && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(5ms);
            for (const auto& [message, port] : messages)
                sim::broadcastUevent(board(), message, port);
        });
    }
    ~UeventListener() override
    {
        if (sender_.joinable())
            sender_.join();
    }
    static bool contains(const std::vector<std::string>& lines, const std::string& line)
    {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    std::thread sender_;
};

TEST_F(UeventListener, BindsTheNetlinkAddressOfThisProcessInTheUeventGroup)
{
    int fd = ueventOpen();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(traffic("uevent"), (std::vector<std::string>{"SO_RCVBUFFORCE 1048576 -> 0",
                                                           sim::format("bind port=%d groups=0x1 -> 0", getpid())}));
    // A second socket cannot take the same port id, as with netlink.
    int second = sys::socket(PF_NETLINK, SOCK_DGRAM, NETLINK_KOBJECT_UEVENT);
    sockaddr_nl address = {AF_NETLINK, 0, static_cast<uint32_t>(getpid()), 1};
    errno = 0;
    EXPECT_EQ(sys::bind(second, reinterpret_cast<sockaddr*>(&address), sizeof address), -1);
    EXPECT_EQ(errno, EADDRINUSE);
    sys::close(second);
    sys::close(fd);
}

// Without the privilege to pass the system's limit, the plain size is asked
// for, and the kernel grants what it allows.
TEST_F(UeventListener, ReceiveBufferFallsBackToThePlainSize)
{
    setState("fail.uevent.RCVBUFFORCE", "1");
    int fd = ueventOpen();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(traffic("uevent"), (std::vector<std::string>{"SO_RCVBUFFORCE 1048576 -> -1", "SO_RCVBUF 1048576 -> 0",
                                                           sim::format("bind port=%d groups=0x1 -> 0", getpid())}));
    sys::close(fd);
}

TEST_F(UeventListener, SetUpFailuresEndTheProcess)
{
    setState("fail.uevent.SOCKET", "1");
    EXPECT_EXIT(ueventOpen(), testing::ExitedWithCode(STATUS_FATAL), "^Not root\n$");
    setState("fail.uevent.SOCKET", "0");
    setState("fail.uevent.BIND", "1");
    EXPECT_EXIT(ueventOpen(), testing::ExitedWithCode(STATUS_FATAL), "^Bind failed\n$");
}

TEST_F(UeventListener, ReceiveDropsMessagesThatDoNotComeFromTheKernel)
{
    int fd = ueventOpen();
    const std::string message = bytes({"add@/block/sda", "ACTION=add"});
    ASSERT_EQ(sim::broadcastUevent(board(), message, 4242), 1);
    ASSERT_EQ(sim::broadcastUevent(board(), message), 1);
    char buffer[UEVENT_BUFFER_SIZE];
    EXPECT_EQ(ueventReceive(fd, buffer, sizeof buffer, MSG_DONTWAIT), UEVENT_FOREIGN);
    ASSERT_EQ(ueventReceive(fd, buffer, sizeof buffer, MSG_DONTWAIT), static_cast<ssize_t>(message.size()));
    EXPECT_EQ(std::string(buffer, message.size()), message);
    errno = 0;
    EXPECT_EQ(ueventReceive(fd, buffer, sizeof buffer, MSG_DONTWAIT), -1);
    EXPECT_EQ(errno, EAGAIN);
    // A longer message is cut to the buffer; the rest is gone.
    ASSERT_EQ(sim::broadcastUevent(board(), std::string(600, 'x')), 1);
    EXPECT_EQ(ueventReceive(fd, buffer, sizeof buffer, 0), static_cast<ssize_t>(sizeof buffer));
    EXPECT_EQ(ueventReceive(fd, buffer, sizeof buffer, MSG_DONTWAIT), -1);
    sys::close(fd);
}

TEST_F(UeventListener, HeaderWaitDrainsABurstQuietlyAndClosesItsSocket)
{
    // The expected header first from a faked sender, then a partition, then the disk.
    sendWhenBound({{bytes({"add@/block/sda"}), 4242}, {bytes({"add@/block/sda1"}), 0}, {bytes({"add@/block/sda"}), 0}});
    EXPECT_EQ(testsupport::captured([] { EXPECT_EQ(wait_ueventstr("add@/block/sda", 30000), 1); }).out,
              "wait for add@/block/sda\nExpected event found\n");
    sender_.join();
    EXPECT_TRUE(contains(traffic("uevent"), sim::format("close %d", getpid())));
}

// fail.uevent.RECV: every receive reports an overrun, losing its message.
// That is no reason to give up; the wait runs into its time-out, quietly.
TEST_F(UeventListener, HeaderWaitRidesOutOverrunsUntilItsTimeOut)
{
    setState("fail.uevent.RECV", "1");
    sendWhenBound({{bytes({"add@/block/sda"}), 0}});
    auto start = std::chrono::steady_clock::now();
    testsupport::Output o = testsupport::captured([] { EXPECT_EQ(wait_ueventstr("add@/block/sda", 300), 0); });
    // The wait counts whole milliseconds of the monotonic clock: its 300 may
    // begin up to 1 ms before the test's start.
    EXPECT_GT(std::chrono::steady_clock::now() - start, 299ms);
    EXPECT_EQ(o.out, "wait for add@/block/sda\n");
}

TEST_F(UeventListener, BlockingWaitEndsOnTheFirstKernelMessageWithAllKeys)
{
    const std::string all = bytes({"change@/devices/platform/at91_udc/gadget", "ACTION=change",
                                   std::string("DEVPATH=") + GADGET, "STATUS=suspended"});
    sendWhenBound({{all, 4242}, {bytes({"change@g", "ACTION=change", "STATUS=suspended"}), 0}, {all, 0}});
    EXPECT_EQ(testsupport::captured([] { EXPECT_EQ(wait_uevent(GADGET, "change", "suspended"), 0); }).out,
              "expected uevent found\n");
    sender_.join();
    EXPECT_EQ(traffic("uevent").back(), "send change@/devices/platform/at91_udc/gadget from=0 -> 1");
}
