// SPDX-License-Identifier: MIT
#include "util/utilserial.h"

#include "platform/sys.h"
#include "util/utiltimer.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct SpeedEntry {
    int speed;
    speed_t constant;
};

constexpr SpeedEntry SPEEDS[] = {
    {1200, B1200},   {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},
    {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
};

// A transmitter that has not emptied this long after tcdrain never will.
constexpr unsigned DRAIN_LIMIT_MS = 1000;

constexpr const char* PORT_LIST = "/proc/tty/driver/serial";
constexpr const char* PORT_PREFIX = "/dev/ttyS";

int pollTime(uint32_t ms) { return ms > INT_MAX ? INT_MAX : static_cast<int>(ms); }

// What the port said when last asked, for the read that follows.
enum class Line {
    Quiet,   // nothing to tell: the next read may well find nothing
    Ready,   // input reported
    HungUp,  // hang-up or error reported: what is buffered is all there is
};

// Blocks until the port has input or the record expires, so that the timed
// reads do not spin on the non-blocking descriptor.
Line waitReadable(int fd, const TimeoutRecord* record)
{
    uint32_t left = TimeLeft(record);
    if (left == 0)
        return Line::Quiet;
    pollfd watch{fd, POLLIN, 0};
    int ready = sys::poll(&watch, 1, pollTime(left));
    if (ready < 0)
        return errno == EINTR ? Line::Quiet : Line::HungUp;
    if (ready == 0)
        return Line::Quiet;
    if ((watch.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
        return Line::HungUp;
    return (watch.revents & POLLIN) != 0 ? Line::Ready : Line::Quiet;
}

struct Take {
    ssize_t got;
    bool lineEnded;  // nothing more will come: waiting on would only spin
};

// One read after the port said `line`. A hung-up line keeps reporting input
// while its reads bring nothing (0 bytes or an error), so a read that comes
// back empty after a hang-up or a report of input ends the wait.
Take takeInput(int fd, void* into, size_t count, Line line)
{
    ssize_t got = sys::read(fd, into, count);
    if (got > 0)
        return {got, false};
    bool readFailed = got < 0 && errno != EAGAIN && errno != EINTR;
    return {got, line == Line::HungUp || (line == Line::Ready && (got == 0 || readFailed))};
}

int setModemLine(int fd, int bit, int on)
{
    int bits = bit;
    return sys::ioctl(fd, on != 0 ? TIOCMBIS : TIOCMBIC, &bits);
}

int getModemLine(int fd, int bit)
{
    int status = 0;
    int result = sys::ioctl(fd, TIOCMGET, &status);
    if (result != 0)
        return result;
    return (status & bit) != 0 ? 1 : 0;
}

// One whitespace-delimited token of the port list. It ends at a blank, at
// the end of its line or of the file; a token longer than its buffer is
// read to its end and marked, never stored past the buffer.
struct Token {
    int end;  // ' ', '\n' or EOF
    bool tooLong;
};

Token readToken(FILE* file, char* text, size_t size)
{
    size_t length = 0;
    Token token{EOF, false};
    for (int c = fgetc(file); c != EOF; c = fgetc(file)) {
        if (c == ' ' || c == '\n') {
            token.end = c;
            break;
        }
        if (length + 1 < size)
            text[length++] = static_cast<char>(c);
        else
            token.tooLong = true;
    }
    text[length] = '\0';
    return token;
}

void skipLine(FILE* file)
{
    for (int c = fgetc(file); c != EOF && c != '\n'; c = fgetc(file)) {
    }
}

// Reads one line of the port list; true with the port number in `port`
// when it names a port of a known type.
bool readPortLine(FILE* file, char (&port)[16])
{
    char type[32] = "";
    Token first = readToken(file, port, sizeof port);
    Token second{first.end, false};
    if (first.end == ' ')
        second = readToken(file, type, sizeof type);
    if (second.end == ' ')
        skipLine(file);
    size_t length = strlen(port);
    if (length > 0)
        port[length - 1] = '\0';  // the colon after the number
    return !first.tooLong && !second.tooLong && type[0] != '\0' && strstr(type, "unknown") == nullptr &&
           isdigit(static_cast<unsigned char>(port[0])) != 0;
}

bool atEnd(FILE* file)
{
    int c = fgetc(file);
    if (c == EOF)
        return true;
    (void)ungetc(c, file);
    return false;
}

// A byte of standard input, taken only when one is waiting.
int pendingByte(int fd)
{
    pollfd watch{fd, POLLIN, 0};
    if (sys::poll(&watch, 1, 0) != 1 || (watch.revents & POLLIN) == 0)
        return -1;
    return SerialGetByte(fd);
}

}  // namespace

int SerialOpen(const char* path, int speed)
{
    int fd = sys::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    termios settings{};
    sys::tcgetattr(fd, &settings);
    cfmakeraw(&settings);
    // Raw mode leaves a stop bit and the input side of software flow
    // control as the line had them: cleared too, so the line is 8N1 with no
    // flow control whatever opened it before.
    settings.c_iflag &= ~static_cast<tcflag_t>(BRKINT | IGNPAR | PARMRK | INPCK | IXOFF);
    settings.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | CSIZE | CSTOPB);
    settings.c_cflag |= CS8 | CREAD | CLOCAL;
    sys::tcsetattr(fd, TCSANOW, &settings);
    if (SerialSetSpeed(fd, speed) != 0)
        return -1;
    return fd;
}

int SerialSetSpeed(int fd, int speed)
{
    termios settings{};
    sys::tcgetattr(fd, &settings);
    for (const SpeedEntry& entry : SPEEDS) {
        if (entry.speed == speed) {
            cfsetispeed(&settings, entry.constant);
            cfsetospeed(&settings, entry.constant);
            sys::tcsetattr(fd, TCSANOW, &settings);
            return 0;
        }
    }
    puts("unknown baud rate");
    SerialClose(fd);
    return -1;
}

int SerialSetParam(int fd, int dataBits, int parity, int stopBits)
{
    if (fd == -1 || (dataBits != 7 && dataBits != 8) || parity < 0 || parity > 2 || (stopBits != 1 && stopBits != 2))
        return -1;
    termios settings{};
    sys::tcgetattr(fd, &settings);
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
    settings.c_cflag |= dataBits == 7 ? CS7 : CS8;
    if (parity == 1)
        settings.c_cflag |= PARENB | PARODD;
    else if (parity == 2)
        settings.c_cflag |= PARENB;
    if (stopBits == 2)
        settings.c_cflag |= CSTOPB;
    sys::tcsetattr(fd, TCSANOW, &settings);
    return 0;
}

int SerialSetRTS(int fd, int on) { return setModemLine(fd, TIOCM_RTS, on); }
int SerialSetDTR(int fd, int on) { return setModemLine(fd, TIOCM_DTR, on); }
int SerialGetDSR(int fd) { return getModemLine(fd, TIOCM_DSR); }
int SerialGetDCD(int fd) { return getModemLine(fd, TIOCM_CAR); }
int SerialGetRI(int fd) { return getModemLine(fd, TIOCM_RNG); }
int SerialGetCTS(int fd) { return getModemLine(fd, TIOCM_CTS); }

ssize_t SerialWrite(int fd, const void* bytes, size_t count) { return sys::write(fd, bytes, count); }

unsigned SerialWaitData(int fd, unsigned count, unsigned timeout_ms, void* buffer)
{
    auto* bytes = static_cast<uint8_t*>(buffer);
    TimeoutRecord record{};
    StartTimeout(&record, timeout_ms);
    unsigned received = 0;
    Line line = Line::Quiet;
    for (;;) {
        Take take = takeInput(fd, bytes + received, count - received, line);
        if (take.got > 0)
            received += static_cast<unsigned>(take.got);
        if (IsTimeout(&record) || received >= count || take.lineEnded)
            return received;
        line = take.got > 0 ? Line::Quiet : waitReadable(fd, &record);
    }
}

int SerialWaitLine(int fd, int max, unsigned timeout_ms, char* buffer)
{
    if (max <= 0)
        return 0;  // no room for a single byte
    TimeoutRecord record{};
    StartTimeout(&record, timeout_ms);
    int length = 0;
    Line line = Line::Quiet;
    for (;;) {
        Take take = takeInput(fd, buffer + length, 1, line);
        if (take.got == 1) {
            char byte = buffer[length];
            if (byte == '\r' && length > 0)
                return length;
            if (byte != '\r' && byte != '\n')
                ++length;
        }
        if (IsTimeout(&record) || length >= max || take.lineEnded)
            return length > 0 ? length : -1;
        line = take.got == 1 ? Line::Quiet : waitReadable(fd, &record);
    }
}

int SerialWaitDataEx(int fd, unsigned count, void* buffer, struct timeval* timeout)
{
    if (count == 0 || fd < 0 || fd >= FD_SETSIZE)  // an fd_set cannot hold a larger descriptor
        return 0;
    auto* bytes = static_cast<uint8_t*>(buffer);
    unsigned received = 0;
    while (received < count) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        if (sys::select(fd + 1, &readable, nullptr, nullptr, timeout) != 1)
            break;
        ssize_t got = sys::read(fd, bytes + received, count - received);
        if (got <= 0)
            break;
        received += static_cast<unsigned>(got);
    }
    return static_cast<int>(received);
}

int SerialWaitOutput(int fd)
{
    sys::tcdrain(fd);
    TimeoutRecord record{};
    StartTimeout(&record, DRAIN_LIMIT_MS);
    unsigned status = 0;
    while (sys::ioctl(fd, TIOCSERGETLSR, &status) == 0 && status == 0 && !IsTimeout(&record)) {
    }
    return 0;
}

int SerialGetByte(int fd)
{
    uint8_t byte = 0;
    return sys::read(fd, &byte, 1) == 1 ? byte : -1;
}

int SerialFlushInput(int fd)
{
    while (SerialGetByte(fd) >= 0) {
    }
    return 0;
}

int SerialKbHit()
{
    while (pendingByte(0) >= 0) {
    }
    return pendingByte(0);
}

int SerialGetPortList(char** list, int capacity)
{
    FILE* file = sys::fopen(PORT_LIST, "rt");
    if (file == nullptr)
        return 0;
    int count = 0;
    while (count < capacity && !atEnd(file)) {
        char port[16] = "";
        if (!readPortLine(file, port))
            continue;
        size_t size = strlen(PORT_PREFIX) + strlen(port) + 1;
        auto* name = static_cast<char*>(malloc(size));
        list[count] = name;
        if (name == nullptr)
            break;
        (void)snprintf(name, size, "%s%s", PORT_PREFIX, port);
        ++count;
    }
    (void)fclose(file);
    return count;
}

int SerialClose(int fd)
{
    sys::close(fd);
    return 0;
}
