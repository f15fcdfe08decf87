// SPDX-License-Identifier: MIT
#include "sim/models/fuelgauge.h"

#include "sim/models/model.h"

#include <linux/i2c.h>
#include <algorithm>
#include <cerrno>
#include <cmath>

namespace sim {

namespace {

// Emulates a fuel-gauge chip register by register, with the registers kept as single bytes in the
// board state. gaugeTransfer decodes a chain of I2C messages into register reads and writes;
// readRegister and writeRegister add the handshake, in which a request makes the gauge busy and
// later polls bring it back to ready. The value, charge and voltage functions reach the same bytes
// without going through the bus, so they neither advance the handshake nor meet the acknowledge
// faults. Values wider than a byte have their lowest byte at the lowest register.
constexpr uint8_t READ_MARKER = 0x80;
constexpr uint8_t REQUEST = 0x01;
constexpr uint8_t READY = 0x02;
constexpr uint8_t DRAINED_VALUE = 0x0F;
constexpr uint32_t DEFAULT_READY_AFTER = 2;

constexpr uint32_t AD_MASK = 0x7FE0;
constexpr uint32_t AD_STEP = 0x20;

// The product needs 64 bits: 1500 * 3600000 is 5.4 billion, beyond uint32_t. Adding 1 makes up for
// the truncated division, so 1500 mAh gives 41538462 counts, not fewer than the exact quotient.
constexpr uint32_t countsFor(uint32_t mah) { return static_cast<uint32_t>(mah * 3600000ull / 130 + 1); }

// Power-on contents: a cell of 1500 mAh at 3.9 V, gauge ready.
struct PowerOn {
    uint16_t reg;
    int width;
    uint32_t value;
};
constexpr uint32_t POWER_ON_BASE = 0x10000000;
constexpr PowerOn POWER_ON[] = {
    {GAUGE_COUNTER_BASE, 4, POWER_ON_BASE},
    {GAUGE_COUNTER_NOW, 4, POWER_ON_BASE + countsFor(1500)},
    {GAUGE_CELL_VOLTAGE, 2, 0x3100},
    {GAUGE_HANDSHAKE, 1, READY},
};

std::string byteKey(uint16_t reg) { return format("gauge.%04x", reg); }

uint8_t powerOnByte(uint16_t reg)
{
    // Picks one byte out of a wider entry, lowest first: for the cell voltage 0x3100 the first
    // register gives 0x00 and the second 0x31. Registers outside the table read as 0.
    for (const PowerOn& entry : POWER_ON)
        if (reg >= entry.reg && reg < entry.reg + entry.width)
            return static_cast<uint8_t>(entry.value >> 8 * (reg - entry.reg));
    return 0;
}

uint8_t getByte(const State& state, uint16_t reg)
{
    std::string key = byteKey(reg);
    // Power-on values are not written to the state; they show through until a register is first
    // set.
    return state.text(key).empty() ? powerOnByte(reg) : static_cast<uint8_t>(state.get(key));
}

void setByte(State& state, uint16_t reg, uint8_t value) { state.setHex(byteKey(reg), value); }

void count(State& state, const char* key) { state.set(key, state.get(key) + 1); }

// Bit 1 of the handshake register is the gauge's: a request clears it, and
// it comes back after the configured number of polls.
void writeRegister(State& state, uint16_t reg, uint8_t value)
{
    if (reg == GAUGE_HANDSHAKE) {
        // The host cannot set or clear the ready bit by writing it. Writing 0x03 to a ready gauge
        // stores 0x01, since the request bit clears ready; writing 0x00 stores 0x02.
        uint8_t ready = getByte(state, reg) & READY;
        if ((value & REQUEST) != 0) {
            ready = 0;
            state.set("gauge.busy", state.get("gauge.ready_after", DEFAULT_READY_AFTER));
            count(state, "gauge.requests");
        }
        value = static_cast<uint8_t>((value & ~READY) | ready);
    }
    if (reg == GAUGE_DRAINED && value == DRAINED_VALUE)
        count(state, "gauge.drained");
    setByte(state, reg, value);
}

uint8_t readRegister(State& state, uint16_t reg)
{
    // Tests whether the key is there, not its value, because a count of 0 still means a handshake
    // waiting to complete. With the default of 2, two polls read busy and the third sets ready and
    // erases the key. The ready fault freezes the count, so clearing it lets the handshake go on.
    if (reg == GAUGE_HANDSHAKE && !state.text("gauge.busy").empty() && !state.flag("fail.gauge.ready")) {
        uint32_t left = state.get("gauge.busy");
        if (left > 0) {
            state.set("gauge.busy", left - 1);
        } else {
            state.erase("gauge.busy");
            setByte(state, reg, getByte(state, reg) | READY);
            count(state, "gauge.filled");
        }
    }
    return getByte(state, reg);
}

bool refuses(const State& state, uint16_t reg) { return state.flag(format("fail.gauge.%04x", reg)); }

// Starting the handshake, a busy gauge takes the byte but does not
// acknowledge it.
bool busyWith(const State& state, uint16_t reg, uint8_t value)
{
    return reg == GAUGE_HANDSHAKE && (value & REQUEST) != 0 && state.flag("gauge.nak_request");
}

}  // namespace

int gaugeTransfer(State& state, I2cMessage* messages, size_t count)
{
    // The register address lasts for one read within one call: a read uses it up, and it does not
    // carry over to the next transfer.
    bool addressed = false;  // a register was named by an earlier write
    uint16_t reg = 0;
    uint32_t wanted = 1;  // bytes the next read may take
    for (size_t i = 0; i < count; ++i) {
        I2cMessage& m = messages[i];
        bool ignoreNak = (m.flags & I2C_M_IGNORE_NAK) != 0;
        if ((m.flags & I2C_M_RD) != 0) {
            // A read must follow a write that named a register, and its length must match exactly:
            // 1 byte after a plain address, 2 or 4 after a marked one.
            if (!addressed || m.len != wanted)
                return EIO;
            // Checks the first register alone, even for a read of several bytes.
            if (refuses(state, reg) && !ignoreNak)
                return ENXIO;
            for (uint16_t n = 0; n < m.len; ++n)
                m.buf[n] = readRegister(state, static_cast<uint16_t>(reg + n));
            addressed = false;
            continue;
        }
        if (m.len < 2)
            return EIO;
        bool marked = (m.buf[0] & READ_MARKER) != 0;
        // The marker bit is no part of the address: 84 7A 02 selects register 0x047A for a read of
        // 2 bytes. An unmarked message of two bytes names a register and writes nothing.
        reg = static_cast<uint16_t>((m.buf[0] & (marked ? 0x7F : 0xFF)) << 8 | m.buf[1]);
        addressed = true;
        wanted = 1;
        if (marked) {
            if (m.len != 3 || (m.buf[2] != 2 && m.buf[2] != 4))
                return EIO;
            wanted = m.buf[2];
            continue;
        }
        for (uint16_t n = 2; n < m.len; ++n) {
            auto at = static_cast<uint16_t>(reg + n - 2);
            bool refused = refuses(state, at);
            // A refused byte is not stored even when the caller ignores missing acknowledges; it
            // is skipped and the following bytes go on. Otherwise the transfer ends here, with the
            // bytes before it already written.
            if (!refused)
                writeRegister(state, at, m.buf[n]);
            if ((refused || busyWith(state, at, m.buf[n])) && !ignoreNak)
                return ENXIO;
        }
    }
    return 0;
}

uint32_t gaugeValue(const State& state, uint16_t reg, int width)
{
    uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = value << 8 | getByte(state, static_cast<uint16_t>(reg + i));
    return value;
}

void setGaugeValue(State& state, uint16_t reg, uint32_t value, int width)
{
    for (int i = 0; i < width; ++i)
        setByte(state, static_cast<uint16_t>(reg + i), static_cast<uint8_t>(value >> 8 * i));
}

double gaugeCharge(const State& state)
{
    // Unsigned subtraction keeps the difference right when the counter has wrapped past 32 bits
    // since the base was taken.
    uint32_t counts = gaugeValue(state, GAUGE_COUNTER_NOW, 4) - gaugeValue(state, GAUGE_COUNTER_BASE, 4);
    return counts * GAUGE_MAH_PER_COUNT;
}

void setGaugeCharge(State& state, uint32_t mah)
{
    uint32_t base = gaugeValue(state, GAUGE_COUNTER_BASE, 4);
    // Writing the base back unchanged puts its bytes into the state, so the counter and the base
    // it was computed from are both stored there.
    setGaugeValue(state, GAUGE_COUNTER_BASE, base, 4);
    setGaugeValue(state, GAUGE_COUNTER_NOW, base + countsFor(mah), 4);
}

double gaugeVolts(const State& state)
{
    return (gaugeValue(state, GAUGE_CELL_VOLTAGE, 2) & AD_MASK) * GAUGE_VOLTS_FULL_SCALE / 32768;
}

void setGaugeVolts(State& state, double volts)
{
    // Rounds up to the next step the register can hold: 391.2 steps become 392, stored as 392 * 32
    // = 0x3100. Results below zero become 0 and large ones stop at AD_MASK, before the cast could
    // overflow.
    double steps = std::ceil(volts * 32768 / GAUGE_VOLTS_FULL_SCALE / AD_STEP);
    uint32_t raw = steps <= 0 ? 0 : static_cast<uint32_t>(std::fmin(steps * AD_STEP, AD_MASK));
    setGaugeValue(state, GAUGE_CELL_VOLTAGE, raw, 2);
}

namespace {

// A register number as its state key and fault spell it: four lower-case
// hex digits.
bool registerNumber(const std::string& name)
{
    // Upper-case digits are turned away because the keys are built with %04x: a fault set for 047A
    // would not match the lookup of 047a.
    return name.size() == 4 && std::all_of(name.begin(), name.end(),
                                           [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

constexpr Fault FAULTS[] = {
    {"", "the gauge acknowledges nothing"},
    {"ready", "the gauge never reports ready"},
    {"RRRR", "the gauge does not acknowledge register RRRR (four lower-case hex digits, e.g. gauge.047a)",
     registerNumber},
};
constexpr StateKey KEYS[] = {
    {"RRRR", "register byte RRRR (hex); absent: its power-on value"},
    {"ready_after", "polls of 0x047a that still read busy after a request (default 2)"},
    {"busy", "polls left of the running handshake"},
    {"nak_request", "1: the write that starts the handshake is taken but not acknowledged"},
    {"requests", "handshakes started"},
    {"filled", "handshakes completed"},
    {"drained", "empty declarations"},
};

}  // namespace

// A chip behind the I2C bus: no node of its own.
extern const Model gaugeModel = {
    .name = "gauge",
    .help = "the fuel-gauge chip at address 0x13 of I2C line 0",
    .faults = FAULTS,
    .keys = KEYS,
};

}  // namespace sim
