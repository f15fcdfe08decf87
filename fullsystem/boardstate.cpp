// SPDX-License-Identifier: MIT
// boardstate BOARD: the board module's commands (/dev/boardctl, one a line)
// that give the emulated board the state of the simulated board in BOARD:
// its power status word, gadget attribute, fuel-gauge registers (power-on
// contents included, as the gauge model reads them), the gauge's refusal of
// its handshake and any other register. The simulated board is the
// reference, so that both back ends start alike.
#include "sim/board.h"
#include "sim/models/fuelgauge.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace {

constexpr const char* GADGET = "sys/devices/platform/at91_udc/gadget/connected";
constexpr const char* REGISTER_PREFIX = "mirelio.reg.";
constexpr int GAUGE_PAGES[] = {0x00, 0x04};
constexpr int GAUGE_LINE_BYTES = 32;  // a command line stays well within the module's 256 bytes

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

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        (void)fprintf(stderr, "usage: boardstate BOARD\n");
        return 2;
    }
    sim::Board board(argv[1]);
    if (!board.ready()) {
        (void)fprintf(stderr, "boardstate: %s\n", board.missing().c_str());
        return 1;
    }
    sim::State state = board.read();
    printf("power 0x%08x\n", state.get("mirelio.power_status"));
    std::ifstream gadget(board.path(GADGET));
    std::string connected;
    uint32_t number = 0;
    if (std::getline(gadget, connected) && sim::parseNumber(connected, number))
        printf("connected %u\n", number);
    printGauge(state);
    printf("nak %d\n", state.flag("gauge.nak_request") ? 1 : 0);
    printRegisters(state);
    return 0;
}
