// SPDX-License-Identifier: MIT
#include "util/utilmirel.h"
#include "tests/support/board_fixture.h"
#include "tests/support/capture.h"

#include <unistd.h>
#include <cstdio>

using testsupport::BoardTest;
using Lines = std::vector<std::string>;

// Runs the Mirel device and watchdog calls against a simulated board. A test sets register values
// or failures with setState, makes its calls, and compares return codes, outputs and the requests
// the board recorded as text. The calls share the descriptors iMirelDev and g_iWDFD: device
// requests need a successful MirelOpenAtomic first, whereas the watchdog calls open their node on
// demand.
class MirelTest : public BoardTest {};

TEST_F(MirelTest, RequestsFailWithTheDeviceClosedAndLeaveOutputsAlone)
{
    // Non-zero start values reveal a failed call that stores anything, even a 0.
    uint32_t word = 0xDEADBEEF;
    uint16_t half = 0xBEEF;
    uint8_t byte = 0xEF;
    uint32_t led = 7;
    uint8_t sw = 9;
    EXPECT_EQ(MirelDirectReadLong(0xFFFFF83C, &word), -1);
    EXPECT_EQ(MirelDirectReadShort(0xFFFFF83C, &half), -1);
    EXPECT_EQ(MirelDirectRead(0xFFFFF83C, &byte), -1);
    EXPECT_EQ(MirelPowerStatus(&word), -1);
    EXPECT_EQ(MirelGetLed(&led), -1);
    EXPECT_EQ(MirelGetSwitch(&sw), -1);
    EXPECT_EQ(MirelDirectWriteLong(0xFFFFFA30, 1), -1);
    EXPECT_EQ(MirelModulePower(11, 1), -1);
    EXPECT_EQ(MirelIoctlWrite(MIRELIOC_USBMODE, 2), -1);
    EXPECT_EQ(word, 0xDEADBEEFu);
    EXPECT_EQ(half, 0xBEEF);
    EXPECT_EQ(byte, 0xEF);
    EXPECT_EQ(led, 7u);
    EXPECT_EQ(sw, 9);
    // The requests were refused before they reached the driver.
    EXPECT_TRUE(traffic().empty());
}

TEST_F(MirelTest, OpenFailsWhenTheNodeIsAbsentAndCloseIsIdempotent)
{
    setState("absent./dev/mirelio", "1");
    EXPECT_EQ(MirelOpenAtomic(), -1);
    EXPECT_EQ(iMirelDev, -1);
    setState("absent./dev/mirelio", "0");
    ASSERT_EQ(MirelOpenAtomic(), 0);
    EXPECT_GE(iMirelDev, 0);
    EXPECT_EQ(MirelCloseAtomic(), 0);
    EXPECT_EQ(iMirelDev, -1);
    // With the descriptor already -1, a second close has nothing to do and still succeeds.
    EXPECT_EQ(MirelCloseAtomic(), 0);
}

TEST_F(MirelTest, RecordsTravelWithFullAddressesValuesAndWidths)
{
    ASSERT_EQ(MirelOpenAtomic(), 0);
    // The value isn't narrowed on the way: 0x1FF is recorded whole beside width 1, and the driver
    // cuts it to 0xFF.
    EXPECT_EQ(MirelDirectWrite(0x12345678, 0x1FF), 0);
    EXPECT_EQ(MirelDirectWriteShort(0xFFFFF430, 0x12345), 0);
    EXPECT_EQ(MirelDirectWriteLong(0xFFFFFA30, 0x800), 0);
    EXPECT_EQ(MirelModulePower(11, 1), 0);
    // Module number and value pass through without a range check, and the minus sign survives.
    EXPECT_EQ(MirelModuleReset(200, -5), 0);
    EXPECT_EQ(MirelBattery(0x50), 0);
    EXPECT_EQ(MirelIoctlWrite(MIRELIOC_USBMODE, 2), 0);
    EXPECT_EQ(traffic("mirelio"), (Lines{
                                      "DIRECTWRITE address=0x12345678 value=0x000001ff width=1 -> 0",
                                      "DIRECTWRITE address=0xfffff430 value=0x00012345 width=2 -> 0",
                                      "DIRECTWRITE address=0xfffffa30 value=0x00000800 width=4 -> 0",
                                      "MODULEPOWER module=11 value=1 -> 0",
                                      "MODULERESET module=200 value=-5 -> 0",
                                      "BATTERY 0x50 -> 0",
                                      "USBMODE 2 -> 0",
                                  }));
    sim::State state = board().read();
    EXPECT_EQ(state.get("mirelio.reg.12345678"), 0xFFu);  // the driver keeps one byte
    // The simulated driver files a write to 0xFFFFF430 under the block at 0xFFFFF400 and keeps 16
    // bits: 0x12345 becomes 0x2345.
    EXPECT_EQ(state.get("mirelio.pio.fffff400.out"), 0x2345u);
    EXPECT_EQ(state.get("mirelio.pio.fffffa00.out"), 0x800u);
    EXPECT_EQ(state.get("mirelio.usb_mode"), 2u);
    EXPECT_EQ(state.get("mirelio.charger"), 0x50u);
}

TEST_F(MirelTest, ReadsKeepOnlyTheLowBytesOfTheirWidth)
{
    // A driver that leaves the whole register in `value`.
    setState("mirelio.read_high", "1");
    setState("mirelio.reg.fffff83c", "0x12345678");
    setState("mirelio.pio.fffff800.in", "0x12345678");
    ASSERT_EQ(MirelOpenAtomic(), 0);
    uint32_t word = 0;
    uint16_t half = 0;
    uint8_t byte = 0;
    EXPECT_EQ(MirelDirectReadLong(0xFFFFF83C, &word), 0);
    EXPECT_EQ(MirelDirectReadShort(0xFFFFF83C, &half), 0);
    EXPECT_EQ(MirelDirectRead(0xFFFFF83C, &byte), 0);
    EXPECT_EQ(word, 0x12345678u);
    // The driver returned 0x12345678 for each width; the low two bytes are 0x5678 and the lowest
    // is 0x78.
    EXPECT_EQ(half, 0x5678);
    EXPECT_EQ(byte, 0x78);
    // The third record is the one-byte read. It shows all 32 bits coming from the driver, so the
    // cut to 0x78 happens in the calling function.
    EXPECT_EQ(traffic("mirelio")[2], "DIRECTREAD address=0xfffff83c width=1 value=0x12345678 -> 0");
}

TEST_F(MirelTest, FailedRequestsLeaveOutputsAlone)
{
    setState("fail.mirelio.DIRECTREAD", "1");
    setState("fail.mirelio.POWERSTATUS", "1");
    setState("fail.mirelio.GETSWITCH", "1");
    // Opening still succeeds, so the requests below fail in the driver and not for want of a
    // descriptor.
    ASSERT_EQ(MirelOpenAtomic(), 0);
    uint32_t word = 0xAA;
    uint8_t sw = 0x55;
    EXPECT_EQ(MirelDirectReadLong(0xFFFFF83C, &word), -1);
    EXPECT_EQ(MirelPowerStatus(&word), -1);
    EXPECT_EQ(MirelGetSwitch(&sw), -1);
    EXPECT_EQ(word, 0xAAu);
    EXPECT_EQ(sw, 0x55);
}

TEST_F(MirelTest, StatusWordsReachTheCaller)
{
    setState("mirelio.power_status", "0x6");
    setState("mirelio.switch", "0x1234");
    setState("mirelio.led", "3");
    ASSERT_EQ(MirelOpenAtomic(), 0);
    uint32_t status = 0;
    uint8_t sw = 0;
    uint32_t led = 0;
    EXPECT_EQ(MirelPowerStatus(&status), 0);
    EXPECT_EQ(MirelGetSwitch(&sw), 0);
    EXPECT_EQ(MirelGetLed(&led), 0);
    EXPECT_EQ(status, 6u);
    // The caller's variable is one byte wide, so of 0x1234 only 0x34 arrives.
    EXPECT_EQ(sw, 0x34);
    EXPECT_EQ(led, 3u);
}

TEST_F(MirelTest, RelayAndLedFailuresAreReported)
{
    setState("fail.mirelio.SETRELAY", "1");
    setState("fail.mirelio.SETLED", "1");
    ASSERT_EQ(MirelOpenAtomic(), 0);
    testsupport::Output o = testsupport::captured([] {
        EXPECT_EQ(MirelSetRelay(1), -1);
        EXPECT_EQ(MirelSetLed(1), -1);
    });
    EXPECT_EQ(o.out, "Error -1 setting relay\nError -1 setting led\n");
}

TEST_F(MirelTest, WatchdogOpensOnceAndArmsTheMagicClose)
{
    // Only 0 and 1 are accepted here. The argument is checked before the node is opened, hence no
    // traffic.
    EXPECT_EQ(MirelWatchdogEnable(2), -1);
    EXPECT_TRUE(traffic("watchdog").empty());

    // Enabling opens the node itself, so the MirelWatchdogOpen that follows finds it open and adds
    // no second "open" to the record.
    EXPECT_EQ(MirelWatchdogEnable(1), 0);
    EXPECT_EQ(MirelWatchdogOpen(), 0);
    EXPECT_EQ(MirelWatchdogTrig(), 0);
    EXPECT_EQ(MirelWatchdogSetCounter(30), 0);
    EXPECT_EQ(MirelWatchdogEnable(0), 0);
    EXPECT_EQ(MirelWatchdogClose(), 0);
    EXPECT_EQ(MirelWatchdogClose(), 0);
    // "V" is the Linux watchdog's magic close character, which lets a later close stop the timer.
    // It is written right after opening, before any option is set. Enabling is recorded as option
    // 2 and disabling as option 1, and the second close leaves no record.
    EXPECT_EQ(traffic("watchdog"),
              (Lines{"open", "write \"V\"", "SETOPTIONS 2", "KEEPALIVE", "SETTIMEOUT 30", "SETOPTIONS 1", "close"}));
}

TEST_F(MirelTest, MissingWatchdogIsTriedAgainNextTime)
{
    setState("absent./dev/watchdog", "1");
    EXPECT_EQ(testsupport::captured([] { EXPECT_EQ(MirelWatchdogTrig(), -1); }).out, "Can't open /dev/watchdog\n");
    // The descriptor must stay -1 after a failed open, since that is what makes the next call try
    // again.
    EXPECT_EQ(g_iWDFD, -1);
    setState("absent./dev/watchdog", "0");
    EXPECT_EQ(MirelWatchdogTrig(), 0);
    // The retry goes through the whole opening sequence before its keepalive; the failed attempt
    // left no record.
    EXPECT_EQ(traffic("watchdog"), (Lines{"open", "write \"V\"", "KEEPALIVE"}));
}
