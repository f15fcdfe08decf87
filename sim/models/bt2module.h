// SPDX-License-Identifier: MIT
// The BT2 Bluetooth module at the far end of /dev/ttyAT2: its settings,
// kept in the board state so that they outlive a run, its answers to
// request frames, its pins, and the fault switches that make it misbehave.
//
// Run mode: the module only reacts to the host-mode wake-up request, while
// PIO2 is raised and it has dropped PIO3, and to the run-mode request.
// Host mode: it answers every request; an unknown opcode gets status 2, a
// payload of the wrong size or value status 3.
//
// Fault switches (state keys; `only` limits the others to the replies to
// one opcode, 0x01 being the host-mode request):
//   bt2.fault.silent=1     no reply at all
//   bt2.fault.slow=MS      every reply MS milliseconds late
//   bt2.fault.short=N      reply cut to its first N bytes
//   bt2.fault.opcode=X     reply carries opcode X
//   bt2.fault.status=X     reply carries status X
//   bt2.fault.length=X     reply carries length byte X (the rest unchanged)
//   bt2.fault.pio3_high=1   PIO3 stays high: the module never gets ready
//   bt2.fault.only=X
#pragma once

#include "sim/device.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace sim {

using Bytes = std::vector<uint8_t>;

struct Bt2Settings {
    Bytes name;     // as last sent, at most 32 bytes
    Bytes mac;      // 6 bytes
    Bytes article;  // module type text, at most 62 bytes
    int16_t power;  // dBm
    uint8_t speedCode;
    uint16_t linkTimeout;  // slots of 0.625 ms
    uint16_t pageInterval, pageWindow;
    uint16_t inquiryInterval, inquiryWindow;
    uint8_t dataMode;  // 1 throughput, 2 latency
    bool hostMode;
};

constexpr int16_t BT2_POWER_MIN = -30;  // the module keeps its power within these
constexpr int16_t BT2_POWER_MAX = 20;

Bt2Settings bt2Settings(const State& state);
void storeBt2Settings(State& state, const Bt2Settings& settings);

// Length of the first complete frame of `input`; 0 while it is incomplete.
size_t bt2FrameLength(const Bytes& input);

struct Bt2Answer {
    bool replies;
    Bytes reply;
    uint32_t delayMs;
    std::string note;  // why there is no reply
};

// The module's answer to one frame, faults applied; its settings and mode
// change in `state`.
Bt2Answer bt2Answer(State& state, const Bytes& frame);

// PIO3 follows PIO2: it drops once PIO2 is raised and the module is ready
// for host mode, and rises again with PIO2 lowered.
void bt2FollowPins(State& state);

// "C5 04 08 00 00 11"
std::string hexBytes(const Bytes& bytes);

// Hex text of the state values: "0a1b".
std::string packHex(const Bytes& bytes);
Bytes unpackHex(const std::string& text);

int openBt2Line(const Board& board, int flags, std::unique_ptr<Device>& model);

// The module at the far end of a serial line `line` (a pty's master, or a
// socket to an emulated UART): takes the host's frames, answers them in time
// with the faults of the board state, and logs both.
class Bt2Peer {
public:
    Bt2Peer(const Board& board, int line);

    // Serves until the line closes or `stop` (if not -1) turns readable;
    // then takes what the host sent, up to `sent` bytes when given.
    void serve(int stop, const std::atomic<size_t>* sent = nullptr);

private:
    using Clock = std::chrono::steady_clock;
    struct PendingReply {
        Clock::time_point due;
        Bytes bytes;
    };

    void takeTheRest(const std::atomic<size_t>& sent);
    int msUntilNextReply() const;
    bool receive();  // false once the line has closed
    void handle(const Bytes& frame);
    void sendDueReplies();

    const Board board_;  // a copy: the module thread outlives no caller's board
    int line_;
    size_t received_ = 0;
    Bytes input_;
    std::deque<PendingReply> pending_;
};

}  // namespace sim
