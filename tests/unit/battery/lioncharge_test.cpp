// SPDX-License-Identifier: MIT
#include "unitctl/battery/lioncharge.h"
#include "sim/models/i2c.h"
#include "tests/support/battery_fixture.h"

#include <cstring>

using testsupport::captured;
using testsupport::GaugeTest;
using testsupport::Output;
using Lines = std::vector<std::string>;

namespace {

// Builds the log line of an accepted 32-bit register write. The trailing 0 is its result, so a
// refused write, logged with -1, cannot match.
std::string selectWrite(uint32_t address, uint32_t mask)
{
    return sim::format("DIRECTWRITE address=0x%08x value=0x%08x width=4 -> 0", address, mask);
}

}  // namespace

// --- Register access ---------------------------------------------------------

TEST_F(GaugeTest, AccessesSendOneCombinedTransferWithTheirBytesAndFlags)
{
    // Multi-byte registers travel low byte first: 0x26E0 comes back as e0 26, and a one-byte read
    // at 0x428 yields 78.
    gauge(0x44C, 0x26E0, 2);
    gauge(0x428, 0x12345678, 4);
    gauge(0x47A, 0x02, 1);
    struct Access {
        std::function<int(uint32_t&)> run;
        std::string wire;
        uint32_t value;  // what a read stores
    };
    // The inner lambda captures by copy because it outlives the parameters of the outer one.
    auto write = [](int reg, int value) { return [=](uint32_t&) { return fuelWriteByte(reg, value); }; };
    // The register goes out high byte first. Reads of 2 and 4 bytes also set the top bit of the
    // first byte and append the count, so 0x44C becomes 84 4c 02. Flag 0001 marks the read half,
    // and 1000 ignores a missing acknowledgement; it goes with register 0x47A when bit 0 of the
    // value is set, so for 1 and 3 but not for 0 and 2.
    const Access accesses[] = {
        {write(0x28, 0x27), "RDWR 13/0000 w 00 28 27 -> 1", 0},
        {write(0x462, 0x0F), "RDWR 13/0000 w 04 62 0f -> 1", 0},
        {write(0x28, 0x1FF), "RDWR 13/0000 w 00 28 ff -> 1", 0},
        // Only the write that starts the handshake may go unacknowledged.
        {write(0x47A, 0), "RDWR 13/0000 w 04 7a 00 -> 1", 0},
        {write(0x47A, 2), "RDWR 13/0000 w 04 7a 02 -> 1", 0},
        {write(0x7A, 1), "RDWR 13/0000 w 00 7a 01 -> 1", 0},
        {write(0x47A, 3), "RDWR 13/1000 w 04 7a 03 -> 1", 0},
        {write(0x47A, 1), "RDWR 13/1000 w 04 7a 01 -> 1", 0},
        {[](uint32_t& v) {
             uint8_t byte = 0xEE;
             int status = fuelReadByte(0x0428, &byte);
             v = byte;
             return status;
         },
         "RDWR 13/0000 w 04 28, 13/0001 r1 78 -> 2", 0x78},
        {[](uint32_t& v) {
             uint16_t half = 0xEEEE;
             int status = fuelRead(0x44C, &half);
             v = half;
             return status;
         },
         "RDWR 13/0000 w 84 4c 02, 13/0001 r2 e0 26 -> 2", 0x26E0},
        {[](uint32_t& v) { return fuelReadLong(0x428, &v); }, "RDWR 13/0000 w 84 28 04, 13/0001 r4 78 56 34 12 -> 2",
         0x12345678},
    };
    for (const Access& access : accesses) {
        board().clearLog();
        uint32_t value = 0;
        EXPECT_EQ(access.run(value), 0) << access.wire;
        EXPECT_EQ(transfers(), Lines{access.wire});
        // Writes carry 0 here and store nothing. A new read row needs a nonzero value, or its
        // result goes unchecked.
        if (access.value != 0) {
            EXPECT_EQ(value, access.value) << access.wire;
        }
    }
}

TEST_F(GaugeTest, LineSelectionDrivesOnlyItsOutputHighThenSettles)
{
    const uint32_t A = PIOA_BASE, D = PIOD_BASE;
    const struct {
        int line;
        Lines writes;
    } cases[] = {
        {0, {selectWrite(D + 0x30, 0x800), selectWrite(D + 0x34, 0x20000), selectWrite(A + 0x34, 0x4000000)}},
        {1, {selectWrite(D + 0x34, 0x800), selectWrite(D + 0x30, 0x20000), selectWrite(A + 0x34, 0x4000000)}},
        {2, {selectWrite(D + 0x34, 0x800), selectWrite(D + 0x34, 0x20000), selectWrite(A + 0x30, 0x4000000)}},
        {3, {selectWrite(D + 0x34, 0x800), selectWrite(D + 0x34, 0x20000), selectWrite(A + 0x34, 0x4000000)}},
        {-1, {selectWrite(D + 0x34, 0x800), selectWrite(D + 0x34, 0x20000), selectWrite(A + 0x34, 0x4000000)}},
    };
    for (const auto& c : cases) {
        board().clearLog();
        // The slept total accumulates over the cases, hence the difference. The settling time is
        // spent even when no line ends up selected.
        int64_t before = sim::sleptMicroseconds();
        selectI2CLine(c.line);
        EXPECT_EQ(sim::sleptMicroseconds() - before, 100000) << "line " << c.line;
        EXPECT_EQ(traffic("mirelio"), c.writes) << "line " << c.line;
        EXPECT_EQ(sim::selectedI2cLine(board().read()), c.line >= 0 && c.line <= 2 ? c.line : -1);
    }
}

TEST_F(GaugeTest, RefusedSelectionStopsAtTheFirstWriteAndTheAccessStillRuns)
{
    setState("fail.mirelio.DIRECTWRITE", "1");
    // Line 0 left selected by an earlier access: the gauge still answers.
    setState("mirelio.pio.fffffa00.out", "0x800");
    gauge(0x44C, 0x1234, 2);
    uint16_t value = 0;
    Output o = captured([&] { EXPECT_EQ(fuelRead(0x44C, &value), 0); });
    EXPECT_EQ(sim::sleptMicroseconds(), 0) << "a refused selection does not settle";
    EXPECT_EQ(o.out, "MirelIoctlWrite failed\n");
    EXPECT_EQ(value, 0x1234);
    EXPECT_EQ(traffic("mirelio"), Lines{"DIRECTWRITE address=0xfffffa30 value=0x00000800 width=4 -> -1"});

    // Line 1 left selected: the gauge is not on the bus and nobody answers.
    setState("mirelio.pio.fffffa00.out", "0x20000");
    // A fresh marker replaces the 0x1234 of the first read, so the last check can tell an
    // untouched output from a stale result.
    value = 0xBEEF;
    o = captured([&] { EXPECT_EQ(fuelRead(0x44C, &value), -1); });
    EXPECT_EQ(o.err, "FR: ioctl I2C_RDWR: No such device or address\n");
    EXPECT_EQ(value, 0xBEEF);
}

TEST_F(GaugeTest, BusThatCannotBeOpenedTouchesNothing)
{
    // Each access opens the bus before it selects the line, which is why the log can stay empty.
    // This complaint goes to stdout, unlike those of a failed transfer.
    setState("absent./dev/i2c-0", "1");
    uint8_t byte = 0xAB;
    uint16_t half = 0xABCD;
    uint32_t word = 0xABCDEF01;
    Output o = captured([&] {
        EXPECT_EQ(fuelWriteByte(0x47A, 1), -1);
        EXPECT_EQ(fuelReadByte(0x47A, &byte), -1);
        EXPECT_EQ(fuelRead(0x44C, &half), -1);
        EXPECT_EQ(fuelReadLong(0x428, &word), -1);
    });
    EXPECT_EQ(o.out, "Can' open i2c-0\nCan' open i2c-0\nCan' open i2c-0\nCan' open i2c-0\n");
    EXPECT_EQ(byte, 0xAB);
    EXPECT_EQ(half, 0xABCD);
    EXPECT_EQ(word, 0xABCDEF01u);
    EXPECT_TRUE(traffic().empty());  // not even a select output
}

TEST_F(GaugeTest, RefusedTransfersNameTheirOperationAndLeaveOutputsAlone)
{
    setState("fail.i2c.RDWR", "1");
    uint8_t byte = 0xAB;
    uint16_t half = 0xABCD;
    uint32_t word = 0xABCDEF01;
    const struct {
        std::function<int()> run;
        const char* message;
    } cases[] = {
        {[] { return fuelWriteByte(0x28, 1); }, "FWB: ioctl I2C_RDWR: Input/output error\n"},
        {[&] { return fuelReadByte(0x47A, &byte); }, "FRB: ioctl I2C_RDWR: Input/output error\n"},
        {[&] { return fuelRead(0x44C, &half); }, "FR: ioctl I2C_RDWR: Input/output error\n"},
        {[&] { return fuelReadLong(0x428, &word); }, "FRL: ioctl I2C_RDWR: Input/output error\n"},
    };
    for (const auto& c : cases) {
        Output o = captured([&] { EXPECT_EQ(c.run(), -1) << c.message; });
        EXPECT_EQ(o.err, c.message);
        EXPECT_EQ(o.out, "");
    }
    // The markers survive only if none of the failed reads stored a partial or default value.
    EXPECT_EQ(byte, 0xAB);
    EXPECT_EQ(half, 0xABCD);
    EXPECT_EQ(word, 0xABCDEF01u);
}

// --- Battery model -----------------------------------------------------------

TEST_F(GaugeTest, CapacityComesFromTheCounterDifference)
{
    // The rows fit about 27692.3 counts per mAh, truncated: 55384615 is a hair under 2000 and
    // gives 1999. In the wrap row the difference is taken modulo 2^32: 0x10 - 0x7FFFFFF0 =
    // 0x80000020, which gives 77548. A negative result becomes 0, as with -7000000, about -253
    // mAh.
    const struct {
        uint32_t now;   // 0x428
        uint32_t base;  // 0x420
        const char* fault;
        int mah;
    } cases[] = {
        {0x01000000, 0x01000000, nullptr, 0},
        {0x01000000, 0x01000000 + 7000000, nullptr, 0},  // small negative difference, clamped
        {0x00000010, 0x7FFFFFF0, nullptr, 77548},        // counter wrap
        {0x00000010, 0x20000000, nullptr, 0},            // both corrected, still negative
        {0x10000000 + 55384615, 0x10000000, nullptr, 1999},
        {0x50000000, 0x10000000, nullptr, 38774},        // far ahead of the base, no wrap between
        {0x00000010, 0x7FFFFFF0, "fail.gauge.0420", 0},  // base read fails: it repeats the first value
        {0x00000010, 0x7FFFFFF0, "fail.gauge.0428", 0},  // nothing read first: no charge
    };
    for (const auto& c : cases) {
        gauge(0x428, c.now, 4);
        gauge(0x420, c.base, 4);
        // Both switches are written for each row so that a fault does not leak into the next one.
        // The null test comes first because a std::string cannot be built from a null pointer.
        setState("fail.gauge.0420", c.fault != nullptr && std::string(c.fault) == "fail.gauge.0420" ? "1" : "0");
        setState("fail.gauge.0428", c.fault != nullptr && std::string(c.fault) == "fail.gauge.0428" ? "1" : "0");
        board().clearLog();
        int mah = -1;
        captured([&] { mah = getCellCapacity(); });
        EXPECT_EQ(mah, c.mah) << std::hex << c.now << " " << c.base;
        // The four registers are read in this order even when one read fails, since the fault rows
        // pass the same check.
        const char* order[] = {"84 28 04", "84 20 04", "84 2c 04", "84 24 04"};
        Lines wire = transfers();
        ASSERT_EQ(wire.size(), 4u);
        for (size_t i = 0; i < 4; ++i)
            EXPECT_NE(wire[i].find(order[i]), std::string::npos) << wire[i];
    }
}

TEST_F(GaugeTest, AdChannelsScaleTheirRegisters)
{
    // On channel 0, 0x26E0 is 311 steps of 10.2/1024, or 3.09785, and 0x2700 is one step more.
    // Channel 3 falls as the raw value rises, from 27.2 by 0.0265625 per step. Channel 4 takes the
    // word as a signed number times 259.5, so 0xFFFF is -1 and gives -259.5. Tolerance 0 demands
    // the exact double.
    const struct {
        unsigned channel;
        uint16_t reg;
        uint16_t raw;
        double value;
        double tolerance;
    } cases[] = {
        {0, 0x44C, 0xFFFF, 10.19004, 1e-5},  // only bits 5 to 14 count
        {0, 0x44C, 0x26E0, 3.09785, 1e-5},    {0, 0x44C, 0x2700, 3.10781, 1e-5},   {1, 0x454, 0x7FE0, 19.820625, 1e-9},
        {2, 0x444, 0x0000, -298.30931, 1e-5}, {2, 0x444, 0xFFFF, 130.73394, 1e-5}, {3, 0x448, 0x0000, 27.2, 0},
        {3, 0x448, 0x7FE0, 0.0265625, 0},     {4, 0x440, 0xFFFF, -259.5, 0},  // signed, no mask
        {4, 0x440, 0x7FFF, 8503036.5, 0},     {4, 0x440, 0x8000, -8503296, 0},
    };
    for (const auto& c : cases) {
        gauge(c.reg, c.raw, 2);
        board().clearLog();
        EXPECT_NEAR(getADLevel(c.channel), c.value, c.tolerance) << c.channel << " " << c.raw;
        EXPECT_EQ(transfers().size(), 1u);
    }
    board().clearLog();
    // Channel 4 is the last one. Numbers past it, including -1 turned into the largest unsigned,
    // give 0.0 without touching the bus.
    EXPECT_EQ(getADLevel(5), 0.0);
    EXPECT_EQ(getADLevel(static_cast<unsigned>(-1)), 0.0);
    EXPECT_TRUE(traffic().empty());
}

TEST_F(GaugeTest, UnreadableCellVoltageDoesNotLookFlat)
{
    // The result must lie near the 10.19004 that a raw 0xFFFF gives; a raw 0 would scale to 0 V
    // and pass for an empty cell.
    setState("fail.gauge.044c", "1");
    double volts = 0;
    captured([&] { volts = getADLevel(0); });
    EXPECT_GT(volts, 10.0);
}

TEST_F(GaugeTest, FullChargeHandshakeWaitsForTheReadyBit)
{
    // Two polls still read 01 and the third reads 03: bit 1 is the ready bit, next to the request
    // in bit 0. The final write of 0 takes the request back.
    setState("gauge.ready_after", "2");
    setState("gauge.nak_request", "1");  // the busy gauge does not acknowledge the request
    EXPECT_EQ(setBatteryFilled(), 0);
    EXPECT_EQ(transfers(), (Lines{
                               "RDWR 13/1000 w 04 7a 01 -> 1",
                               "RDWR 13/0000 w 04 7a, 13/0001 r1 01 -> 2",
                               "RDWR 13/0000 w 04 7a, 13/0001 r1 01 -> 2",
                               "RDWR 13/0000 w 04 7a, 13/0001 r1 03 -> 2",
                               "RDWR 13/0000 w 04 7a 00 -> 1",
                           }));
    EXPECT_EQ(stateOf("gauge.filled"), 1u);
}

TEST_F(GaugeTest, FullChargeHandshakeGivesUpOnAGaugeThatNeverGetsReady)
{
    setState("fail.gauge.ready", "1");
    EXPECT_EQ(setBatteryFilled(), FUEL_NOT_READY);
    Lines wire = transfers();
    // One request, FUEL_HANDSHAKE_POLLS reads and one closing write make up the count. The check
    // is fatal because back() needs a list that is not empty.
    ASSERT_EQ(wire.size(), 2u + FUEL_HANDSHAKE_POLLS);
    EXPECT_EQ(wire.back(), "RDWR 13/0000 w 04 7a 00 -> 1");  // the request is withdrawn
    EXPECT_EQ(stateOf("gauge.filled"), 0u);
}

TEST_F(GaugeTest, DrainedDeclarationSelectsTwiceAndWritesOnce)
{
    EXPECT_EQ(setBatteryDrained(), 0);
    // A selection is three output writes, so six mean that the line was selected twice for a
    // single transfer.
    EXPECT_EQ(traffic("mirelio").size(), 6u);
    EXPECT_EQ(transfers(), Lines{"RDWR 13/0000 w 04 62 0f -> 1"});
    EXPECT_EQ(stateOf("gauge.drained"), 1u);
}

TEST_F(GaugeTest, NewCellIsProgrammedOnlyWhenTheGaugeIsReady)
{
    // Without ready bit 0x02 the function returns 0 after one read and programs nothing.
    gauge(0x47A, 0x00, 1);
    EXPECT_EQ(initNewBattery(), 0);
    EXPECT_EQ(transfers(), Lines{"RDWR 13/0000 w 04 7a, 13/0001 r1 00 -> 2"});

    board().clearLog();
    // A status that cannot be read counts as not ready, so nothing is written then either.
    setState("fail.gauge.047a", "1");
    captured([] { EXPECT_EQ(initNewBattery(), 0); });
    EXPECT_EQ(transfers(), Lines{"RDWR 13/0000 w 04 7a, 13/0001 r1 -> -1 ENXIO"});
    setState("fail.gauge.047a", "0");

    board().clearLog();
    gauge(0x47A, 0x02, 1);
    setState("gauge.ready_after", "0");
    EXPECT_EQ(initNewBattery(), 1);
    Lines writes;
    // Keeps the plain writes: a register read also has a write half, but its line joins two
    // messages with a comma. The prefix is cut by length, which is the same for flags 1000, so the
    // handshake request fits the list too.
    for (const std::string& line : transfers())
        if (line.find(" w ") != std::string::npos && line.find(',') == std::string::npos)
            writes.push_back(line.substr(strlen("RDWR 13/0000 w ")));
    // The four bytes at 0x28 go low byte first, 27 1a 4d 03, and form 0x034D1A27 = 55384615, the
    // count that the capacity table puts just under 2000 mAh. The last two writes belong to the
    // full-charge handshake, which follows the programming.
    EXPECT_EQ(writes, (Lines{"00 43 80 -> 1", "00 42 f0 -> 1", "00 46 a9 -> 1", "00 4a aa -> 1", "00 4e ab -> 1",
                             "00 56 ad -> 1", "00 63 c0 -> 1", "00 28 27 -> 1", "00 29 1a -> 1", "00 2a 4d -> 1",
                             "00 2b 03 -> 1", "04 7a 01 -> 1", "04 7a 00 -> 1"}));
    EXPECT_EQ(sim::gaugeValue(board().read(), 0x28, 4), 55384615u);
}

TEST_F(GaugeTest, PowerStatusAndChargerMask)
{
    // Of status 7 the battery status keeps 3, so bit 2 does not reach it. When the request fails,
    // the power status has its own marker, while the battery status falls back to 0.
    setState("mirelio.power_status", "0x7");
    EXPECT_EQ(getPowerStatus(), 7);
    EXPECT_EQ(getBatteryStatus(), 3);
    setState("fail.mirelio.POWERSTATUS", "1");
    EXPECT_EQ(getPowerStatus(), POWER_STATUS_UNKNOWN);
    EXPECT_EQ(getBatteryStatus(), 0);

    // The first flag contributes 0x20, the second 0x40 and the third 0x10, and a nonzero value
    // counts as set whatever its size: 5 gives 0x20, not 5 times that.
    const struct {
        int flags[3];
        const char* request;
    } masks[] = {
        {{1, 1, 1}, "BATTERY 0x70 -> 0"}, {{0, 1, 1}, "BATTERY 0x50 -> 0"},  {{0, 0, 0}, "BATTERY 0x00 -> 0"},
        {{5, 0, 0}, "BATTERY 0x20 -> 0"}, {{0, 0, -1}, "BATTERY 0x10 -> 0"},
    };
    for (const auto& m : masks) {
        board().clearLog();
        EXPECT_EQ(setChargeMode(m.flags[0], m.flags[1], m.flags[2]), 0);
        EXPECT_EQ(traffic("mirelio"), Lines{m.request});
    }
    setState("fail.mirelio.BATTERY", "1");
    EXPECT_EQ(setChargeMode(1, 1, 1), -1);
    EXPECT_EQ(getCellMaxCapacity(), 2000);
}
