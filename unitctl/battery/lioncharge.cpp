// SPDX-License-Identifier: MIT
#include "unitctl/battery/lioncharge.h"

#include "platform/sys.h"
#include "util/utilmirel.h"
#include "util/utiltimer.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <cerrno>
#include <cstdio>
#include <ctime>

static_assert(I2C_RDWR == 0x0707);
static_assert(I2C_M_RD == 0x0001 && I2C_M_IGNORE_NAK == 0x1000);

// NOLINTNEXTLINE(bugprone-reserved-identifier): the board's fixed global name
const GaugeSetting _jauge_add_val[JAUGE_ADD_COUNT] = {
    {0x43, 0x80}, {0x42, 0xF0}, {0x46, 0xA9}, {0x4A, 0xAA}, {0x4E, 0xAB}, {0x56, 0xAD},
    {0x63, 0xC0}, {0x28, 0x27}, {0x29, 0x1A}, {0x2A, 0x4D}, {0x2B, 0x03},  // full cell: 55,384,615 counts
};

namespace {

// The select outputs of the three I2C lines.
struct SelectOutput {
    uint32_t pio;
    uint32_t mask;
};
constexpr SelectOutput SELECT_OUTPUTS[] = {{PIOD_BASE, 0x800}, {PIOD_BASE, 0x20000}, {PIOA_BASE, 0x4000000}};
constexpr uint32_t SETTLE_US = 100000;

// Read requests of more than one byte mark the page and give a count.
constexpr uint8_t READ_MARKER = 0x80;

// One charge count is 130 mA.ms.
constexpr double MAH_PER_COUNT_NUM = 130;
constexpr double MAH_PER_COUNT_DEN = 3600000;
// Counters that differ by more than this have wrapped.
constexpr uint32_t COUNTER_WRAP_GAP = 7000000;
constexpr uint32_t COUNTER_WRAP_SHIFT = 0x40000000;

// A bus that nobody drives reads all ones; a failed AD read gives that, which
// is far from a flat cell.
constexpr uint16_t AD_UNANSWERED = 0xFFFF;
constexpr uint16_t AD_MASK = 0x7FE0;
constexpr int AD_REGISTERS[] = {0x44C, 0x454, 0x444, 0x448, 0x440};

constexpr long GAUGE_PAUSE_NS = 20000000;

GaugePauseWatch pauseWatch = nullptr;
void* pauseWatchContext = nullptr;

uint8_t pageOf(int reg) { return static_cast<uint8_t>(reg >> 8); }
uint8_t lowOf(int reg) { return static_cast<uint8_t>(reg); }

// Each pause sleeps as it always has, unless a watch spends it.
bool watchedPause(uint32_t microseconds)
{
    if (pauseWatch == nullptr)
        return false;
    pauseWatch(pauseWatchContext, microseconds);
    return true;
}

void gaugePause()
{
    if (watchedPause(GAUGE_PAUSE_NS / 1000))
        return;
    timespec pause{0, GAUGE_PAUSE_NS};
    sys::nanosleep(&pause, nullptr);
}

void settlePause()
{
    if (!watchedPause(SETTLE_US))
        WaitUsec(SETTLE_US);
}

// One combined transfer to the gauge, bracketed by the bus open and close.
int transfer(i2c_msg* messages, uint32_t count, const char* what)
{
    int fd = sys::open(FUEL_BUS, O_RDWR);
    if (fd < 0) {
        puts("Can' open i2c-0");
        return -1;
    }
    selectI2CLine(0);
    i2c_rdwr_ioctl_data data{};
    data.msgs = messages;
    data.nmsgs = count;
    int result = sys::ioctl(fd, I2C_RDWR, &data);
    int error = errno;  // the message is about the transfer, not the close
    sys::close(fd);
    if (result >= 0)
        return 0;
    errno = error;
    perror(what);
    return result;
}

// Reads `count` bytes (1, 2 or 4) of a register, least significant first.
int readRegister(int reg, uint16_t count, uint32_t* value, const char* what)
{
    uint8_t request[3] = {pageOf(reg), lowOf(reg), static_cast<uint8_t>(count)};
    uint16_t requestLength = 2;
    if (count > 1) {
        request[0] = static_cast<uint8_t>(request[0] | READ_MARKER);
        requestLength = 3;
    }
    uint8_t reply[4] = {};
    i2c_msg messages[2] = {
        {FUEL_ADDRESS, 0, requestLength, request},
        {FUEL_ADDRESS, I2C_M_RD, count, reply},
    };
    int status = transfer(messages, 2, what);
    if (status != 0)
        return status;
    uint32_t assembled = 0;
    for (int i = count - 1; i >= 0; --i)
        assembled = assembled << 8 | reply[i];
    *value = assembled;
    return 0;
}

int chargeOf(uint32_t now, uint32_t base)
{
    if (now < base && base - now > COUNTER_WRAP_GAP) {
        now -= COUNTER_WRAP_SHIFT;
        base -= COUNTER_WRAP_SHIFT;
    }
    double mah = (static_cast<double>(now) - static_cast<double>(base)) * MAH_PER_COUNT_NUM / MAH_PER_COUNT_DEN;
    return mah < 0.0 ? 0 : static_cast<int>(mah);
}

// Asks the gauge to take the cell as full and waits for its ready bit, for a
// bounded time: a gauge that never answers must not hold up the caller.
int fullChargeHandshake()
{
    fuelWriteByte(FUEL_HANDSHAKE, FUEL_REQUEST);
    uint8_t state = FUEL_REQUEST;
    for (int poll = 0; poll < FUEL_HANDSHAKE_POLLS && (state & FUEL_READY) == 0; ++poll) {
        gaugePause();
        fuelReadByte(FUEL_HANDSHAKE, &state);  // a failed read keeps the loop going
    }
    // Withdraw the request in any case.
    int status = fuelWriteByte(FUEL_HANDSHAKE, 0);
    return (state & FUEL_READY) != 0 ? status : FUEL_NOT_READY;
}

}  // namespace

void selectI2CLine(int line)
{
    for (int output = 0; output < 3; ++output) {
        const SelectOutput& select = SELECT_OUTPUTS[output];
        uint32_t reg = select.pio + (line == output ? PIO_SODR : PIO_CODR);
        if (MirelDirectWriteLong(reg, select.mask) != 0 && output == 0) {
            puts("MirelIoctlWrite failed");
            return;
        }
    }
    settlePause();
}

void setGaugePauseWatch(GaugePauseWatch watch, void* context)
{
    pauseWatch = watch;
    pauseWatchContext = context;
}

int fuelWriteByte(int reg, int value)
{
    uint8_t bytes[3] = {pageOf(reg), lowOf(reg), static_cast<uint8_t>(value)};
    // The gauge may not acknowledge the start of the full-charge handshake.
    bool handshakeStart = (reg & 0xFFFF) == FUEL_HANDSHAKE && (value & FUEL_REQUEST) != 0;
    i2c_msg message = {FUEL_ADDRESS, static_cast<uint16_t>(handshakeStart ? I2C_M_IGNORE_NAK : 0), 3, bytes};
    return transfer(&message, 1, "FWB: ioctl I2C_RDWR");
}

int fuelReadByte(int reg, uint8_t* value)
{
    uint32_t byte = 0;
    int status = readRegister(reg, 1, &byte, "FRB: ioctl I2C_RDWR");
    if (status == 0)
        *value = static_cast<uint8_t>(byte);
    return status;
}

int fuelRead(int reg, uint16_t* value)
{
    uint32_t half = 0;
    int status = readRegister(reg, 2, &half, "FR: ioctl I2C_RDWR");
    if (status == 0)
        *value = static_cast<uint16_t>(half);
    return status;
}

int fuelReadLong(int reg, uint32_t* value) { return readRegister(reg, 4, value, "FRL: ioctl I2C_RDWR"); }

int getCellMaxCapacity() { return CELL_MAX_CAPACITY; }

int getCellCapacity()
{
    // All four reads share one variable, so a failed read repeats the value
    // before it; without a first value there is no charge to report.
    uint32_t counter = 0;
    bool known = fuelReadLong(FUEL_COUNTER_NOW, &counter) == 0;
    uint32_t now = counter;
    fuelReadLong(FUEL_COUNTER_BASE, &counter);
    uint32_t base = counter;
    fuelReadLong(FUEL_COUNTER_3, &counter);
    fuelReadLong(FUEL_COUNTER_4, &counter);
    return known ? chargeOf(now, base) : 0;
}

double getADLevel(unsigned int channel)
{
    if (channel >= sizeof AD_REGISTERS / sizeof AD_REGISTERS[0])
        return 0.0;
    uint16_t raw = AD_UNANSWERED;
    fuelRead(AD_REGISTERS[channel], &raw);
    double v = raw & AD_MASK;
    switch (channel) {
        case 0:
            return v * 10.2 * 0x1p-15;
        case 1:
            return v * 6.2 * 32 / 327680;
        case 2:
            return (v - 22761) / 76.3;
        case 3:
            return (0x8000 - v) * 340 * 0x1p-15 / 12.5;
        default:
            return static_cast<int16_t>(raw) * 259.5;
    }
}

int getPowerStatus()
{
    uint32_t word = 0;
    if (MirelPowerStatus(&word) != 0)
        return POWER_STATUS_UNKNOWN;
    return static_cast<int>(word);
}

int getBatteryStatus() { return getPowerStatus() & static_cast<int>(POWER_CHARGE_STATE); }

int setChargeMode(int first, int second, int third)
{
    int mask = (first != 0 ? 0x20 : 0) | (second != 0 ? 0x40 : 0) | (third != 0 ? 0x10 : 0);
    return MirelBattery(mask);
}

int setBatteryFilled() { return fullChargeHandshake(); }

int setBatteryDrained()
{
    selectI2CLine(0);
    return fuelWriteByte(FUEL_DRAINED, FUEL_DRAINED_VALUE);
}

int initNewBattery()
{
    uint8_t state = 0;  // a gauge that does not answer is not ready
    fuelReadByte(FUEL_HANDSHAKE, &state);
    if ((state & FUEL_READY) == 0)
        return 0;
    for (const GaugeSetting& setting : _jauge_add_val) {
        fuelWriteByte(setting.reg, setting.value);
        gaugePause();
    }
    return fullChargeHandshake() == FUEL_NOT_READY ? FUEL_NOT_READY : 1;
}
