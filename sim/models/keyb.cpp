// SPDX-License-Identifier: MIT
#include "sim/models/keyb.h"
#include "sim/clock.h"
#include "sim/models/model.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <cerrno>
#include <sstream>
#include <string>

namespace sim {

namespace {

constexpr const char* NODES[] = {"/dev/keyb"};
constexpr const char* NODE = NODES[0];
constexpr const char* SCHEDULE_KEY = "keyb.schedule";
// Schedules reach an hour at most.
constexpr uint32_t MAX_SCHEDULE_MS = 3600 * 1000;

constexpr int64_t US_PER_MS = 1000;
class KeyDevice : public Device {
public:
    KeyDevice(const Board& board, bool writable, KeySchedule schedule)
        : board_(board), writable_(writable), schedule_(std::move(schedule)), opened_(toolClockUs())
    {
    }

    ssize_t read(int fd, void* buf, size_t count) override
    {
        if (count > 0 && due(KeyEvent::Code))
            return readScheduled(static_cast<uint8_t*>(buf));
        ssize_t got = ::read(fd, buf, count);
        for (ssize_t i = 0; i < got; ++i)
            board_.log("keyb", format("read 0x%02x", static_cast<const uint8_t*>(buf)[i]));
        return got;
    }

    // The driver takes no bytes from user space.
    ssize_t write(int, const void*, size_t) override { return failWith(writable_ ? EINVAL : EBADF); }

    short pollEvents() override
    {
        if (due(KeyEvent::HangUp))
            return POLLHUP;
        return due(KeyEvent::Code) ? POLLIN : 0;
    }

    int64_t dueUs() override { return next_ < schedule_.size() ? opened_ + schedule_[next_].atMs * US_PER_MS : -1; }

    void closed() override { board_.log("keyb", "close"); }

private:
    // An endless code is logged at its first read only: the log of a tool
    // that keeps up with a driver that never runs dry would have no end.
    ssize_t readScheduled(uint8_t* byte)
    {
        const KeyEvent& event = schedule_[next_];
        *byte = event.code;
        if (!event.endless)
            ++next_;
        if (!event.endless || !endlessLogged_)
            board_.log("keyb", format(event.endless ? "read 0x%02x and on without end" : "read 0x%02x", event.code));
        endlessLogged_ = endlessLogged_ || event.endless;
        return 1;
    }

    // True when the next scheduled event is of `kind` and its time has come.
    // A hang-up stays, as the driver's would.
    bool due(KeyEvent::Kind kind)
    {
        if (next_ >= schedule_.size() || schedule_[next_].kind != kind)
            return false;
        return toolClockUs() >= dueUs();
    }

    const Board& board_;
    bool writable_;
    KeySchedule schedule_;
    size_t next_ = 0;
    bool endlessLogged_ = false;
    int64_t opened_;  // the tool's clock at the open, where the schedule's times count from
};

}  // namespace

int openKeyb(const Board& board, int flags, std::unique_ptr<Device>& model)
{
    std::string path = board.path(NODE);
    int fd = -1;
    if (board.read().flag("keyb.hangup")) {
        // Opening the read side alone would wait for a writer.
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0 && (flags & O_NONBLOCK) == 0)
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    } else {
        fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (flags & O_NONBLOCK));
    }
    if (fd < 0)
        return fd;
    KeySchedule schedule;
    if (!parseKeySchedule(board.read().text(SCHEDULE_KEY), schedule)) {
        // devboard refuses such a schedule; one written into the state by
        // hand makes the node fail to open rather than be dropped.
        ::close(fd);
        return failWith(EINVAL);
    }
    board.log("keyb", "open");
    model = std::make_unique<KeyDevice>(board, (flags & O_ACCMODE) != O_RDONLY, std::move(schedule));
    return fd;
}

bool parseKeySchedule(const std::string& text, KeySchedule& schedule)
{
    schedule.clear();
    std::istringstream words(text);
    std::string word;
    uint32_t lastMs = 0;
    while (words >> word) {
        size_t colon = word.find(':');
        KeyEvent event;
        if (colon == std::string::npos || !parseNumber(word.substr(0, colon), event.atMs) || event.atMs < lastMs ||
            event.atMs > MAX_SCHEDULE_MS)
            return false;
        std::string what = word.substr(colon + 1);
        if (what == "hangup") {
            event.kind = KeyEvent::HangUp;
        } else {
            event.endless = !what.empty() && what.back() == '*';
            if (event.endless)
                what.pop_back();
            uint32_t code = 0;
            if (!parseNumber(what, code) || code > 0xFF)
                return false;
            event.code = static_cast<uint8_t>(code);
        }
        bool last = event.endless || event.kind == KeyEvent::HangUp;
        lastMs = event.atMs;
        schedule.push_back(event);
        if (last)
            return !(words >> word);  // nothing can follow what never ends
    }
    return true;
}

int sendKeys(const Board& board, const std::vector<uint8_t>& codes)
{
    // Codes that no process reads would be lost: without a reader the open
    // fails (ENXIO) and nothing is sent.
    int fd = ::open(board.path(NODE).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ssize_t written = codes.empty() ? 0 : ::write(fd, codes.data(), codes.size());
    // Saved before the close, which may change errno.
    int error = errno;
    ::close(fd);
    // With no codes both sides are 0, so the bare open and close counts as success.
    if (written != static_cast<ssize_t>(codes.size())) {
        errno = error;
        return -1;
    }
    std::string text = codes.empty() ? "writer comes and goes" : "send";
    for (uint8_t code : codes)
        text += format(" 0x%02x", code);
    board.log("keyb", text);
    return 0;
}

namespace {

constexpr StateKey KEYS[] = {
    {"hangup", "1: an open holds only the read side, so the last writer's close hangs it up"},
    {"schedule",
     "key events at times on the tool's own clock, in ms from its open of the device: MS:CODE (a code), "
     "MS:CODE* (that code without end, a driver that never runs dry) or MS:hangup, in order, blank-separated"},
};

}  // namespace

extern const Model keybModel = {
    .name = "keyb",
    .help = "the power button's key driver: one byte per key event",
    .nodes = NODES,
    .open = openKeyb,
    .keys = KEYS,
};

}  // namespace sim
