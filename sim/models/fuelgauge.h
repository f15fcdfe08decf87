// SPDX-License-Identifier: MIT
// Fuel-gauge chip model: a byte-addressed register space by page and number,
// the read protocol (read marker and count), the full-charge handshake and
// the calibration registers. State keys:
//
//   gauge.RRRR           register byte RRRR (hex), absent: power-on value
//   gauge.ready_after    polls of 0x47A that still read busy after a request
//                        (default 2)
//   gauge.busy           polls left of the running handshake
//   gauge.nak_request    the gauge does not acknowledge the write that starts
//                        the handshake (it still takes it)
//   gauge.requests, gauge.filled, gauge.drained
//                        handshakes started and completed, empty declarations
//   fail.gauge           the gauge acknowledges nothing
//   fail.gauge.RRRR      the gauge does not acknowledge register RRRR
//   fail.gauge.ready     the gauge never sets its ready bit
#pragma once

#include "sim/board.h"

#include <cstddef>
#include <cstdint>

namespace sim {

constexpr uint16_t GAUGE_ADDRESS = 0x13;

constexpr uint16_t GAUGE_COUNTER_NOW = 0x428;
constexpr uint16_t GAUGE_COUNTER_BASE = 0x420;
constexpr uint16_t GAUGE_CELL_VOLTAGE = 0x44C;
constexpr uint16_t GAUGE_HANDSHAKE = 0x47A;
constexpr uint16_t GAUGE_DRAINED = 0x462;

// One message of a transfer as the bus hands it to the chip.
struct I2cMessage {
    uint16_t addr;
    uint16_t flags;
    uint16_t len;
    uint8_t* buf;
};

// Serves the messages of one transfer addressed to the gauge, in order.
// Returns 0, or the errno of the failed transfer: ENXIO when the gauge does
// not acknowledge, EIO for messages outside its protocol.
int gaugeTransfer(State& state, I2cMessage* messages, size_t count);

// Registers as little-endian values of 1 to 4 bytes.
uint32_t gaugeValue(const State& state, uint16_t reg, int width);
void setGaugeValue(State& state, uint16_t reg, uint32_t value, int width);

// Battery quantities behind the registers: the charge between the two
// counters in mAh, and the cell voltage of AD channel 0.
constexpr double GAUGE_MAH_PER_COUNT = 130.0 / 3600000.0;
constexpr double GAUGE_VOLTS_FULL_SCALE = 10.2;
double gaugeCharge(const State& state);
void setGaugeCharge(State& state, uint32_t mah);
double gaugeVolts(const State& state);
// Stores the smallest register value that reads at least `volts`.
void setGaugeVolts(State& state, double volts);

}  // namespace sim
