// SPDX-License-Identifier: MIT
// The serial layer on the production backend against a real pty: the
// kernel's line discipline decides what arrives, as on the board's UART.
#include "tests/support/capture.h"
#include "util/utilserial.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// The far end of a serial line: a pty master; the port under test opens
// the slave by its path.
class PtyPeer {
public:
    PtyPeer()
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[64] = "";
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
            ptsname_r(master_, name, sizeof name) != 0)
            ADD_FAILURE() << "no pty";
        path_ = name;
    }
    ~PtyPeer()
    {
        if (master_ >= 0)
            close(master_);
    }
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    const char* path() const { return path_.c_str(); }
    // Closing the master hangs up the slave, as a lost line does.
    void hangUp()
    {
        close(master_);
        master_ = -1;
    }
    void send(const std::string& bytes) const
    {
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // What the port sent, waiting up to a second for `count` bytes.
    std::string received(size_t count) const
    {
        std::string bytes;
        auto end = Clock::now() + std::chrono::seconds(1);
        while (bytes.size() < count && Clock::now() < end) {
            pollfd watch{master_, POLLIN, 0};
            if (poll(&watch, 1, 50) == 1) {
                char chunk[64];
                ssize_t got = read(master_, chunk, std::min(sizeof chunk, count - bytes.size()));
                if (got > 0)
                    bytes.append(chunk, static_cast<size_t>(got));
            }
        }
        return bytes;
    }

private:
    int master_ = -1;
    std::string path_;
};

// Waits until the port has taken everything that was sent to it, so that
// the next piece arrives on its own.
void waitUntilDrained(int fd)
{
    auto end = Clock::now() + std::chrono::seconds(5);
    int waiting = 1;
    while (ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0 && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Waits until input sent by the peer has reached the port.
void waitUntilArrived(int fd)
{
    auto end = Clock::now() + std::chrono::seconds(5);
    int waiting = 0;
    while (ioctl(fd, FIONREAD, &waiting) == 0 && waiting == 0 && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The lowest free descriptor: shows whether a call left one open.
int nextFreeDescriptor()
{
    int fd = dup(0);
    close(fd);
    return fd;
}

long msSince(Clock::time_point start)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

class SerialPty : public ::testing::Test {
protected:
    void SetUp() override
    {
        fd_ = SerialOpen(peer_.path(), 38400);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override
    {
        if (fd_ >= 0)
            SerialClose(fd_);
    }
    void waitUntilAvailable() const { waitUntilArrived(fd_); }
    termios settings() const
    {
        termios t{};
        tcgetattr(fd_, &t);
        return t;
    }

    PtyPeer peer_;
    int fd_ = -1;
};

}  // namespace

// The settings come from the open alone, whatever the line had before: a
// module whose RTS and CTS are not wired stalls under hardware flow control.
TEST_F(SerialPty, OpensRawEightNOneWithoutFlowControlNonBlocking)
{
    SerialClose(fd_);
    int line = open(peer_.path(), O_RDWR | O_NOCTTY);
    ASSERT_GE(line, 0);
    termios dirty{};
    ASSERT_EQ(tcgetattr(line, &dirty), 0);
    dirty.c_cflag |= CRTSCTS | PARENB | PARODD | CSTOPB;
    dirty.c_cflag = (dirty.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS7;
    dirty.c_iflag |= IXON | IXOFF | ICRNL | ISTRIP | BRKINT | INPCK;
    dirty.c_lflag |= ICANON | ECHO | ISIG;
    ASSERT_EQ(tcsetattr(line, TCSANOW, &dirty), 0);
    ASSERT_EQ(tcgetattr(line, &dirty), 0);
    ASSERT_NE(dirty.c_cflag & CRTSCTS, 0u) << "the pty does not keep the flow control bit";
    close(line);
    fd_ = SerialOpen(peer_.path(), 38400);
    ASSERT_GE(fd_, 0);

    termios t = settings();
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | IGNPAR | PARMRK | INPCK), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B38400));
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B38400));
    EXPECT_NE(fcntl(fd_, F_GETFL) & O_NONBLOCK, 0);
}

TEST_F(SerialPty, ControlBytesCrossTheLineIntactBothWays)
{
    // CR, XON, XOFF and LF would be translated or swallowed by a cooked line.
    const std::string frame("\x15\x05\x0D\x11\x13\x0A\x00\x7F", 8);
    ASSERT_EQ(SerialWrite(fd_, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    EXPECT_EQ(peer_.received(frame.size()), frame);
    peer_.send(frame);
    char in[16] = {};
    EXPECT_EQ(SerialWaitData(fd_, 8, 1000, in), 8u);
    EXPECT_EQ(std::string(in, 8), frame);
    // Nothing came back: the port does not echo.
    EXPECT_EQ(peer_.received(1), "");
}

TEST(SerialSpeed, AcceptsItsTableAndRefusesAnythingElseClosingThePort)
{
    PtyPeer peer;
    const std::pair<int, speed_t> speeds[] = {{1200, B1200},   {2400, B2400},     {4800, B4800},
                                              {9600, B9600},   {19200, B19200},   {38400, B38400},
                                              {57600, B57600}, {115200, B115200}, {230400, B230400}};
    int fd = SerialOpen(peer.path(), 38400);
    ASSERT_GE(fd, 0);
    for (auto [speed, constant] : speeds) {
        EXPECT_EQ(SerialSetSpeed(fd, speed), 0) << speed;
        termios t{};
        tcgetattr(fd, &t);
        EXPECT_EQ(cfgetospeed(&t), constant) << speed;
        EXPECT_EQ(cfgetispeed(&t), constant) << speed;
    }
    EXPECT_EQ(testsupport::captured([&] { EXPECT_EQ(SerialSetSpeed(fd, 14400), -1); }).out, "unknown baud rate\n");
    EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the port is closed";

    int free = nextFreeDescriptor();
    EXPECT_EQ(testsupport::captured([&] { EXPECT_EQ(SerialOpen(peer.path(), 14400), -1); }).out, "unknown baud rate\n");
    EXPECT_EQ(nextFreeDescriptor(), free) << "no descriptor left open";
    EXPECT_EQ(SerialOpen("/dev/no-such-port", 38400), -1);
}

TEST_F(SerialPty, SetParamChangesFramingOrNothing)
{
    // A pty keeps only the stop bits and the parity sense of the framing
    // (it forces CS8 without parity), so those carry the check.
    struct Case {
        int dataBits, parity, stopBits, result;
        tcflag_t kept;  // PARODD and CSTOPB afterwards
    };
    const Case cases[] = {
        {7, 1, 2, 0, PARODD | CSTOPB}, {8, 2, 1, 0, 0},       {8, 1, 1, 0, PARODD}, {9, 0, 2, -1, PARODD},
        {8, 3, 2, -1, PARODD},         {8, 0, 0, -1, PARODD}, {8, 0, 2, 0, CSTOPB},
    };
    for (const Case& c : cases) {
        termios before = settings();
        EXPECT_EQ(SerialSetParam(fd_, c.dataBits, c.parity, c.stopBits), c.result)
            << c.dataBits << c.parity << c.stopBits;
        EXPECT_EQ(settings().c_cflag & (PARODD | CSTOPB), c.kept) << c.dataBits << c.parity << c.stopBits;
        if (c.result != 0) {
            EXPECT_EQ(settings().c_cflag, before.c_cflag) << c.dataBits << c.parity << c.stopBits;
        }
    }
    EXPECT_EQ(SerialSetParam(-1, 8, 0, 1), -1);
}

TEST_F(SerialPty, WaitDataAssemblesPiecesInOrder)
{
    std::thread sender([&] {
        peer_.send("\x01\x02");
        waitUntilDrained(fd_);
        peer_.send("\x03");
    });
    uint8_t in[3] = {};
    EXPECT_EQ(SerialWaitData(fd_, 3, 5000, in), 3u);
    sender.join();
    EXPECT_EQ(in[0], 1);
    EXPECT_EQ(in[1], 2);
    EXPECT_EQ(in[2], 3);
}

TEST_F(SerialPty, WaitDataReturnsTheShortCountAfterTheTimeOut)
{
    peer_.send("\xAA\xBB");
    uint8_t in[3] = {};
    auto start = Clock::now();
    EXPECT_EQ(SerialWaitData(fd_, 3, 500, in), 2u);
    EXPECT_GE(msSince(start), 500);
    EXPECT_LT(msSince(start), 3000);
    EXPECT_EQ(in[0], 0xAA);
    EXPECT_EQ(in[1], 0xBB);

    // Count 0 returns at once; bytes already waiting are taken even with a
    // time-out of 0.
    start = Clock::now();
    EXPECT_EQ(SerialWaitData(fd_, 0, 5000, in), 0u);
    EXPECT_LT(msSince(start), 1000);
    peer_.send("\xCC");
    waitUntilAvailable();
    EXPECT_EQ(SerialWaitData(fd_, 3, 0, in), 1u);
    EXPECT_EQ(in[0], 0xCC);
}

TEST_F(SerialPty, WaitLineSkipsLineEndsAndStopsAtCarriageReturnOrMax)
{
    struct Case {
        std::string input;
        int max;
        int result;
        std::string stored;
    };
    const Case cases[] = {
        {"\r\nOK\r", 16, 2, "OK"}, {"abc", 16, 3, "abc"},  {"\n\nX\rY", 16, 1, "X"}, {"abcdef\r", 4, 4, "abcd"},
        {"", 16, -1, ""},          {"\r\n\r", 16, -1, ""}, {"zz", 0, 0, ""},
    };
    for (const Case& c : cases) {
        SerialFlushInput(fd_);
        peer_.send(c.input);
        char line[16] = {};
        EXPECT_EQ(SerialWaitLine(fd_, c.max, 300, line), c.result) << c.input;
        EXPECT_EQ(std::string(line, c.stored.size()), c.stored) << c.input;
        for (size_t at = static_cast<size_t>(c.max); at < sizeof line; ++at)
            EXPECT_EQ(line[at], '\0') << c.input << ": nothing stored past max";
    }
}

// A hung-up line reads 0 bytes while poll keeps reporting input: the waits
// end at once with what came before the hang-up, not at their time-out.
TEST(SerialHangUp, WaitsEndAtOnceWithWhatCameBefore)
{
    constexpr unsigned TIMEOUT_MS = 20000;
    struct Case {
        const char* name;
        std::string sent;
        int (*wait)(int fd, char* buffer);
        int result;
    };
    const Case cases[] = {
        {"data, nothing", "", [](int fd, char* in) { return int(SerialWaitData(fd, 8, TIMEOUT_MS, in)); }, 0},
        {"data, part", "\x01\x02\x03", [](int fd, char* in) { return int(SerialWaitData(fd, 8, TIMEOUT_MS, in)); }, 3},
        {"line, nothing", "\r\n", [](int fd, char* in) { return SerialWaitLine(fd, 8, TIMEOUT_MS, in); }, -1},
        {"line, part", "\nOK", [](int fd, char* in) { return SerialWaitLine(fd, 8, TIMEOUT_MS, in); }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtyPeer peer;
        int fd = SerialOpen(peer.path(), 38400);
        ASSERT_GE(fd, 0);
        peer.send(c.sent);
        if (!c.sent.empty())
            waitUntilArrived(fd);
        std::thread line([&] {
            waitUntilDrained(fd);
            peer.hangUp();
        });
        char in[8] = {};
        auto start = Clock::now();
        EXPECT_EQ(c.wait(fd, in), c.result);
        EXPECT_LT(msSince(start), 5000);
        line.join();
        std::string kept = c.sent;
        kept.erase(0, kept.find_first_not_of("\r\n"));
        EXPECT_EQ(std::string(in, kept.size()), kept);
        SerialClose(fd);
    }
}

TEST_F(SerialPty, WaitDataExReadsWhileSelectReportsInput)
{
    peer_.send("\x10\x20");
    waitUntilAvailable();
    uint8_t in[4] = {};
    timeval limit{0, 200000};
    EXPECT_EQ(SerialWaitDataEx(fd_, 4, in, &limit), 2);
    EXPECT_EQ(in[0], 0x10);
    EXPECT_EQ(in[1], 0x20);
    EXPECT_EQ(limit.tv_sec, 0);
    EXPECT_EQ(limit.tv_usec, 0) << "select used up the caller's time";
    EXPECT_EQ(SerialWaitDataEx(fd_, 0, in, &limit), 0);
}

TEST_F(SerialPty, ByteReadsAndFlush)
{
    EXPECT_EQ(SerialGetByte(fd_), -1);
    peer_.send("\xFE\x01\x02");
    waitUntilAvailable();
    EXPECT_EQ(SerialGetByte(fd_), 0xFE);
    EXPECT_EQ(SerialFlushInput(fd_), 0);
    EXPECT_EQ(SerialGetByte(fd_), -1);
    EXPECT_EQ(SerialWaitOutput(fd_), 0);
}
