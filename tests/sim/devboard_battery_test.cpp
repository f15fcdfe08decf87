// SPDX-License-Identifier: MIT
#include "tests/support/system_fixture.h"
#include "unitctl/batteryicon.h"

#include <sys/mman.h>
#include <unistd.h>

using testsupport::Result;
using testsupport::SystemTest;

class DevboardBattery : public SystemTest {
protected:
    // Draws icon `index` on a screen of that geometry, in this process.
    void draw(int index, uint32_t xres, uint32_t yres, uint32_t bpp) const
    {
        ASSERT_EQ(devboard({"fbmode", std::to_string(xres), std::to_string(yres), std::to_string(bpp)}).status, 0);
        ASSERT_NE(fbInit(), nullptr);
        drawBatIcon(index);
        munmap(_g_screen, static_cast<size_t>(_g_size));
        close(_g_fdfb);
        _g_screen = nullptr;
    }
};

TEST_F(DevboardBattery, BatterySettingsReachTheGaugeAndThePowerStatus)
{
    Result r = devboard({"battery", "mah=1500", "volts=3.1", "state=2", "usb=1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("charge 1500 mAh"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("cell 3.1078 V (0x2700)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("power status 0x00000006: charge state 2, USB line in use"), std::string::npos) << r.out;

    r = devboard({"battery", "counters=0x10,0x7ffffff0", "usb=0"});
    EXPECT_NE(r.out.find("counters 0x00000010 - 0x7ffffff0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("power status 0x00000002: charge state 2\n"), std::string::npos) << r.out;

    // A bad setting changes nothing, not even the good ones before it.
    for (const char* bad : {"volts=-1", "state=4", "mah=lots", "colour=red"}) {
        r = devboard({"battery", "state=0", bad});
        EXPECT_EQ(r.status, 2) << bad;
    }
    EXPECT_EQ(board().read().get("power_status"), 2u);
}

TEST_F(DevboardBattery, ScreenShowsTheDrawnIconAndWritesAPng)
{
    const std::string FULL =
        "x 10..39, y 224..235\n"
        "FF.........................FFF\nF..FFFFFFFFFFFFFFFFFFFFFFF..FF\nF.FFF..8FF..8FF..8FF..8FFFF...\n"
        "F.FFF..8FF..8FF..8FF..8FFFFFF.\nF.FFF..8FF..8FF..8FF..8FFFFFF.\nF.FFF..8FF..8FF..8FF..8FFFFFF.\n"
        "F.FFF..8FF..8FF..8FF..8FFFFFF.\nF.FFF..8FF..8FF..8FF..8FFFFFF.\nF.FFF..8FF..8FF..8FF..8FFFFFF.\n"
        "F.FFF..8FF..8FF..8FF..8FFFF...\nF..FFFFFFFFFFFFFFFFFFFFFFF..FF\nFF.........................FFF\n";
    std::string png = dir_.file("shot.png");
    EXPECT_EQ(devboard({"screen", png}).out, png + ": 320x240 at 4 bits per pixel\n(blank)\n");
    draw(4, 320, 240, 4);
    Result r = devboard({"screen", png});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, png + ": 320x240 at 4 bits per pixel\n" + FULL);
    std::string bytes = testsupport::readFile(png);
    EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(bytes.substr(16, 8), std::string("\0\0\x01\x40\0\0\0\xf0", 8));  // 320 x 240

    // At 16 bits every lit pixel has the same colour.
    draw(4, 320, 240, 16);
    r = devboard({"screen", png});
    std::string wide = FULL;
    for (char& c : wide)
        c = c == '8' ? 'F' : c;
    wide.replace(0, wide.find('\n'), "x 280..309, y 8..19");
    EXPECT_EQ(r.out, png + ": 320x240 at 16 bits per pixel\n" + wide);
}

TEST_F(DevboardBattery, ScreenGeometryIsChecked)
{
    EXPECT_EQ(devboard({"fbmode", "320", "240", "12"}).status, 2);
    EXPECT_EQ(devboard({"fbmode", "0", "240", "4"}).status, 2);
    EXPECT_EQ(devboard({"fbmode", "160", "120", "16"}).status, 0);
    sim::State state = board().read();
    EXPECT_EQ(state.get("fb.xres"), 160u);
    EXPECT_EQ(state.get("fb.bpp"), 16u);
}
