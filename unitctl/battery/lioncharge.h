// SPDX-License-Identifier: MIT
// The Li-ion cell: fuel-gauge register access over I2C and the battery model
// built on it (remaining charge, AD channels, calibration, power status).
#pragma once

#include <cstdint>

// --- Fuel-gauge register access ---------------------------------------------
// Register numbers are 16 bits: the high byte is the page, the low byte the
// register within it. Each access opens the bus, selects the gauge's line,
// makes one combined transfer and closes the bus again. Results: 0 on
// success, -1 when the bus cannot be opened, the negative result of the
// transfer otherwise; outputs are written only on success.

constexpr const char* FUEL_BUS = "/dev/i2c-0";
constexpr uint16_t FUEL_ADDRESS = 0x13;

// Drives the three select outputs so that only `line` is high (any other
// value: all low), then lets the lines settle for 100 ms.
void selectI2CLine(int line);

// The gauge's pauses (the lines settling, the handshake's polls) are most of
// a battery service. A caller that has a device to watch meanwhile sets a
// pause watch, which then spends each pause, for its whole span, in place of
// the plain sleep; nullptr puts the sleeps back. The bus traffic and its
// timing stay the same either way.
using GaugePauseWatch = void (*)(void* context, uint32_t microseconds);
void setGaugePauseWatch(GaugePauseWatch watch, void* context);

// A pause watch for the scope of this object, whose context lives as long.
class GaugePauseWatchScope {
public:
    GaugePauseWatchScope(GaugePauseWatch watch, void* context) { setGaugePauseWatch(watch, context); }
    ~GaugePauseWatchScope() { setGaugePauseWatch(nullptr, nullptr); }
    GaugePauseWatchScope(const GaugePauseWatchScope&) = delete;
    GaugePauseWatchScope& operator=(const GaugePauseWatchScope&) = delete;
};

int fuelWriteByte(int reg, int value);
int fuelReadByte(int reg, uint8_t* value);
int fuelRead(int reg, uint16_t* value);
int fuelReadLong(int reg, uint32_t* value);

// --- Battery model -----------------------------------------------------------

// Gauge registers.
constexpr int FUEL_COUNTER_NOW = 0x428;   // charge counter, minuend
constexpr int FUEL_COUNTER_BASE = 0x420;  // charge counter, subtrahend
constexpr int FUEL_COUNTER_3 = 0x42C;
constexpr int FUEL_COUNTER_4 = 0x424;
constexpr int FUEL_DRAINED = 0x462;
constexpr int FUEL_HANDSHAKE = 0x47A;  // bit 0 written: request; bit 1 read: ready
constexpr uint8_t FUEL_REQUEST = 0x01;
constexpr uint8_t FUEL_READY = 0x02;
constexpr uint8_t FUEL_DRAINED_VALUE = 0x0F;

constexpr int CELL_MAX_CAPACITY = 2000;  // mAh

// How many times the handshake waits for the gauge's ready bit before it
// gives up (each poll costs 20 ms and one access, so about two seconds).
constexpr int FUEL_HANDSHAKE_POLLS = 16;

// The result of a handshake the gauge never completed.
constexpr int FUEL_NOT_READY = -2;

// Power status word bits.
constexpr uint32_t POWER_CHARGE_STATE = 0x3;
constexpr uint32_t POWER_CHARGE_DONE = 0x1;
constexpr uint32_t POWER_CHARGING = 0x2;
constexpr uint32_t POWER_USB_IN_USE = 0x4;

// What getPowerStatus reports when the driver does not answer: USB line in
// use (no flat-battery shutdown, no switch to host mode), not charging, and
// no end of charge (no calibration).
constexpr int POWER_STATUS_UNKNOWN = static_cast<int>(POWER_USB_IN_USE);

struct GaugeSetting {
    uint8_t reg;  // page 0x00
    uint8_t value;
};
constexpr int JAUGE_ADD_COUNT = 11;
// NOLINTNEXTLINE(bugprone-reserved-identifier): the board's fixed global name
extern const GaugeSetting _jauge_add_val[JAUGE_ADD_COUNT];

int getCellMaxCapacity();
// Remaining charge in mAh, never negative; 0 when the gauge cannot be read.
int getCellCapacity();
// AD channel 0 to 4 (0: cell voltage in volts); 0.0 for any other channel.
double getADLevel(unsigned int channel);
int getPowerStatus();
int getBatteryStatus();
int setChargeMode(int first, int second, int third);
// Full-charge handshake: 0 or the failed write's status, FUEL_NOT_READY when
// the gauge never set its ready bit.
int setBatteryFilled();
int setBatteryDrained();
// 0: gauge not ready, nothing written; 1: programmed; FUEL_NOT_READY:
// programmed, but the closing handshake was never acknowledged.
int initNewBattery();
