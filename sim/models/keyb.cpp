// SPDX-License-Identifier: MIT
#include "sim/models/keyb.h"
#include "sim/models/model.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <string>

namespace sim {

namespace {

constexpr const char* NODES[] = {"/dev/keyb"};
constexpr const char* NODE = NODES[0];

class KeyDevice : public Device {
public:
    KeyDevice(const Board& board, bool writable) : board_(board), writable_(writable) {}

    ssize_t read(int fd, void* buf, size_t count) override
    {
        // On an error or end of file the loop below does not run, so nothing is logged and the
        // errno of the read reaches the caller unchanged.
        ssize_t got = ::read(fd, buf, count);
        for (ssize_t i = 0; i < got; ++i)
            board_.log("keyb", format("read 0x%02x", static_cast<const uint8_t*>(buf)[i]));
        return got;
    }

    // The driver takes no bytes from user space.
    ssize_t write(int, const void*, size_t) override { return failWith(writable_ ? EINVAL : EBADF); }

    void closed() override { board_.log("keyb", "close"); }

private:
    const Board& board_;
    // Whether the caller asked for write access. The descriptor itself may be open for both
    // directions, so it cannot tell EBADF from EINVAL.
    bool writable_;
};

}  // namespace

int openKeyb(const Board& board, int flags, std::unique_ptr<Device>& model)
{
    std::string path = board.path(NODE);
    int fd = -1;
    if (board.read().flag("keyb.hangup")) {
        // Opening the read side alone would wait for a writer.
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // O_NONBLOCK was needed only to get through the open; it is removed again unless the
        // caller asked for it, so that later reads block as expected.
        if (fd >= 0 && (flags & O_NONBLOCK) == 0)
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    } else {
        // On Linux, opening a FIFO for both directions does not wait for a peer, and the
        // descriptor counts as a writer itself.
        fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (flags & O_NONBLOCK));
    }
    // Nothing is logged and `model` stays as it was.
    if (fd < 0)
        return fd;
    board.log("keyb", "open");
    model = std::make_unique<KeyDevice>(board, (flags & O_ACCMODE) != O_RDONLY);
    return fd;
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
