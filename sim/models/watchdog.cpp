// SPDX-License-Identifier: MIT
// Kernel watchdog model: counts opens, magic-close bytes and keep-alives. A
// whole model in one file: the device, its opener and its descriptor.
#include "sim/models/model.h"

#include <linux/watchdog.h>
#include <cerrno>
#include <string>

namespace sim {

namespace {

// Records what a program does to the watchdog in the board state and the log, without any timer
// that could expire. openWatchdog supplies a descriptor from openNull and counts the open; after
// that, ioctl, write and close arrive here through the descriptor table. Requests update counters
// or the last value set, while writes and the close are just logged.
class Watchdog : public Device {
public:
    explicit Watchdog(const Board& board) : board_(board) {}

    int ioctl(int, unsigned long request, unsigned long arg) override
    {
        // Names the request's fault switch; other requests have none. The check comes before the
        // switch, so a refused request changes neither the kick count nor the stored values.
        const char* refused = request == WDIOC_KEEPALIVE    ? "KEEPALIVE"
                              : request == WDIOC_SETTIMEOUT ? "SETTIMEOUT"
                              : request == WDIOC_SETOPTIONS ? "SETOPTIONS"
                                                            : nullptr;
        if (refused != nullptr && board_.read().flag(std::string("fail.watchdog.") + refused)) {
            board_.log("watchdog", std::string(refused) + " -> -1");
            return failWith(EIO);
        }
        switch (request) {
            case WDIOC_KEEPALIVE:
                count("watchdog.kicks");
                board_.log("watchdog", "KEEPALIVE");
                return 0;
            case WDIOC_SETTIMEOUT:
            case WDIOC_SETOPTIONS: {
                // `arg` is the address of the caller's int. The signed value is for the log: -1 is
                // logged as -1 but stored as 4294967295.
                auto value = static_cast<int32_t>(le32(userPointer(arg)));
                const char* name = request == WDIOC_SETTIMEOUT ? "SETTIMEOUT" : "SETOPTIONS";
                const char* key = request == WDIOC_SETTIMEOUT ? "watchdog.timeout" : "watchdog.options";
                board_.update([&](State& state) { state.set(key, static_cast<uint32_t>(value)); });
                board_.log("watchdog", format("%s %d", name, value));
                return 0;
            }
            // Other watchdog requests, such as reading the time-out back, end here and fail with
            // ENOTTY.
            default:
                board_.log("watchdog", format("ioctl 0x%08lx -> -1", request));
                return failWith(ENOTTY);
        }
    }

    // Writes are not counted as kicks. Bytes outside printable ASCII are escaped to keep the log
    // entry on one line: "V" and a newline become V\x0a. The full count is returned, so callers
    // see no short write.
    ssize_t write(int, const void* buf, size_t count) override
    {
        std::string text;
        for (size_t i = 0; i < count; ++i) {
            auto byte = static_cast<const uint8_t*>(buf)[i];
            text += byte >= 0x20 && byte < 0x7F ? std::string(1, static_cast<char>(byte)) : format("\\x%02x", byte);
        }
        board_.log("watchdog", "write \"" + text + "\"");
        return static_cast<ssize_t>(count);
    }

    void closed() override { board_.log("watchdog", "close"); }

private:
    // Reads and stores within one update, so that the increment is a single change of the board
    // state.
    void count(const char* key) const
    {
        board_.update([&](State& state) { state.set(key, state.get(key) + 1); });
    }

    const Board& board_;
};

int openWatchdog(const Board& board, int flags, std::unique_ptr<Device>& model)
{
    // The count and the log line come after this check, so a failed open leaves no trace in
    // either.
    int fd = openNull(flags);
    if (fd < 0)
        return fd;
    board.update([](State& state) { state.set("watchdog.opens", state.get("watchdog.opens") + 1); });
    board.log("watchdog", "open");
    model = std::make_unique<Watchdog>(board);
    return fd;
}

constexpr const char* NODES[] = {"/dev/watchdog"};
// The names must match the strings that ioctl appends to "fail.watchdog.", or knownFault will not
// recognise the switch.
constexpr Fault FAULTS[] = {
    {"KEEPALIVE", "the keep-alive request fails (EIO)"},
    {"SETTIMEOUT", "setting the time-out fails (EIO)"},
    {"SETOPTIONS", "setting the options fails (EIO)"},
};
constexpr StateKey KEYS[] = {
    {"opens", "how often the device was opened"},
    {"kicks", "keep-alive requests taken"},
    {"timeout", "the time-out last set, in seconds"},
    {"options", "the options last set"},
};

}  // namespace

// A const object at namespace scope is private to its source file by default; extern lets the list
// in models.cpp link to it.
extern const Model watchdogModel = {
    .name = "watchdog",
    .help = "the kernel watchdog",
    .nodes = NODES,
    .open = openWatchdog,
    .faults = FAULTS,
    .keys = KEYS,
};

}  // namespace sim
