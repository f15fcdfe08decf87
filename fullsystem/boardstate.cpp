// SPDX-License-Identifier: MIT
// boardstate: the simulated board in BOARD as the emulated board's module
// takes it, in board commands (/dev/boardctl, one a line). The simulated
// board is the reference, so that both back ends start alike and their
// pins meet.
//
//   boardstate commands BOARD   the commands that give the module BOARD's
//       state: its power status word, gadget attribute, fuel-gauge
//       registers (power-on contents included, as the gauge model reads
//       them), the gauge's refusal of its handshake, the PIO levels and any
//       other register
//   boardstate pins BOARD A B C D   the emulated SoC drives the outputs A B C
//       D of the four PIO controllers: BOARD takes them (its BT2 module
//       follows its PIO2), and the commands give the module the levels of
//       the pins driven from outside
#include "sim/board.h"
#include "sim/models/bt2module.h"
#include "sim/models/fuelgauge.h"
#include "sim/models/mirelio.h"
#include "util/utilmirel.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

constexpr const char* GADGET = "sys/devices/platform/at91_udc/gadget/connected";
constexpr const char* REGISTER_PREFIX = "mirelio.reg.";
constexpr int GAUGE_PAGES[] = {0x00, 0x04};
constexpr int GAUGE_LINE_BYTES = 32;  // a command line stays well within the module's 256 bytes
constexpr uint32_t PIO_CONTROLLERS[] = {PIOA_BASE, PIOB_BASE, PIOC_BASE, PIOD_BASE};

// The gauge's non-zero bytes, a run of them a command: the module's
// registers start at zero.
void printGauge(const sim::State& state)
{
    for (int page : GAUGE_PAGES) {
        std::string line;
        for (int reg = 0; reg <= 0x100; ++reg) {
            uint32_t value = reg < 0x100 ? sim::gaugeValue(state, static_cast<uint16_t>(page << 8 | reg), 1) : 0;
            if (value == 0 || line.size() >= 11 + 3 * GAUGE_LINE_BYTES) {
                if (!line.empty())
                    printf("%s\n", line.c_str());
                line.clear();
            }
            if (value == 0)
                continue;
            if (line.empty())
                line = sim::format("gauge %02x%02x", page, reg);
            line += sim::format(" %02x", value);
        }
    }
}

void printRegisters(const sim::State& state)
{
    const std::string prefix = REGISTER_PREFIX;
    for (const auto& [key, value] : state.entries())
        if (key.compare(0, prefix.size(), prefix) == 0)
            printf("reg 0x%s 0x%08x\n", key.c_str() + prefix.size(), state.get(key));
}

void printState(const sim::Board& board)
{
    sim::State state = board.read();
    printf("power 0x%08x\n", state.get("mirelio.power_status"));
    std::ifstream gadget(board.path(GADGET));
    std::string connected;
    uint32_t number = 0;
    if (std::getline(gadget, connected) && sim::parseNumber(connected, number))
        printf("connected %u\n", number);
    printGauge(state);
    printf("nak %d\n", state.flag("gauge.nak_request") ? 1 : 0);
    for (uint32_t base : PIO_CONTROLLERS)
        printf("pio 0x%08x 0x%08x 0x%08x\n", base, state.get(sim::pioOutKey(base)), state.get(sim::pioInKey(base)));
    printRegisters(state);
}

bool takeOutputs(const sim::Board& board, char** levels)
{
    uint32_t outputs[std::size(PIO_CONTROLLERS)];
    for (size_t c = 0; c < std::size(PIO_CONTROLLERS); ++c)
        if (!sim::parseNumber(levels[c], outputs[c]))
            return false;
    sim::State state;
    bool changed = board.update([&](sim::State& current) {
        for (size_t c = 0; c < std::size(PIO_CONTROLLERS); ++c)
            current.setHex(sim::pioOutKey(PIO_CONTROLLERS[c]), outputs[c]);
        sim::bt2FollowPins(current);
        state = current;
    });
    for (uint32_t base : PIO_CONTROLLERS)
        printf("pioin 0x%08x 0x%08x\n", base, state.get(sim::pioInKey(base)));
    return changed;
}

int usage()
{
    (void)fprintf(stderr, "usage: boardstate commands BOARD | boardstate pins BOARD A B C D\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    bool commands = argc == 3 && strcmp(argv[1], "commands") == 0;
    bool pins = argc == 3 + std::size(PIO_CONTROLLERS) && strcmp(argv[1], "pins") == 0;
    if (!commands && !pins)
        return usage();
    sim::Board board(argv[2]);
    if (!board.ready()) {
        (void)fprintf(stderr, "boardstate: %s\n", board.missing().c_str());
        return 1;
    }
    if (commands) {
        printState(board);
        return 0;
    }
    return takeOutputs(board, argv + 3) ? 0 : usage();
}
