// SPDX-License-Identifier: MIT
#include "sim/models/fb.h"
#include "tests/support/capture.h"
#include "tests/support/system_fixture.h"
#include "unitctl/battery/batteryicon.h"
#include "util/utilmirel.h"

#include <sys/mman.h>
#include <unistd.h>

#ifdef DEVBOARD_HAVE_PNG
#include <png.h>
#endif

using testsupport::Result;
using testsupport::SystemTest;

// A cross build without libpng prints the screen but writes no PNG.
#ifdef DEVBOARD_HAVE_PNG
constexpr int SCREENED = 0;
#else
// The status the tests expect from the screen verb in such a build; the printed text is compared
// the same way in both builds.
constexpr int SCREENED = 1;
#endif

// Adds to the system fixture a way to draw in the test process itself, while a separate devboard
// process sets the mode and later reads the pixels back.
class DevboardBattery : public SystemTest {
protected:
    // Draws icon `index` on a screen of that geometry, in this process.
    void draw(int index, uint32_t xres, uint32_t yres, uint32_t bpp) const
    {
        // The mode is stored before fbInit sets up the screen here, so the drawing meets the new
        // geometry. A failed assertion leaves only this helper, not the calling test.
        ASSERT_EQ(devboard({"fbmode", std::to_string(xres), std::to_string(yres), std::to_string(bpp)}).status, 0);
        ASSERT_NE(fbInit(), nullptr);
        drawBatIcon(index);
        // Undoes fbInit so that a second draw with another geometry starts afresh; the cleared
        // pointer keeps later code from using an address that is no longer mapped.
        munmap(_g_screen, static_cast<size_t>(_g_size));
        close(_g_fdfb);
        _g_screen = nullptr;
    }
};

TEST_F(DevboardBattery, BatterySettingsReachTheGaugeAndThePowerStatus)
{
    // The cell reads back as 3.1078 V for a request of 3.1, since the text shows the voltage of
    // the stored code 0x2700. Charge state 2 and the USB line in use (4) add up to power status 6.
    Result r = devboard({"battery", "mah=1500", "volts=3.1", "state=2", "usb=1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("charge 1500 mAh"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("cell 3.1078 V (0x2700)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("power status 0x00000006: charge state 2, USB line in use"), std::string::npos) << r.out;

    // The charge state is not named here, so it must stay 2 while the USB part goes: 6 becomes 2.
    // The line end in the last pattern proves that no USB remark follows.
    r = devboard({"battery", "counters=0x10,0x7ffffff0", "usb=0"});
    EXPECT_NE(r.out.find("counters 0x00000010 - 0x7ffffff0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("power status 0x00000002: charge state 2\n"), std::string::npos) << r.out;

    // A bad setting changes nothing, not even the good ones before it.
    for (const char* bad : {"volts=-1", "state=4", "mah=lots", "colour=red"}) {
        // Each call leads with a valid state=0, which would show up in the power status if
        // settings were stored one by one as they are parsed.
        r = devboard({"battery", "state=0", bad});
        EXPECT_EQ(r.status, 2) << bad;
    }
    EXPECT_EQ(board().read().get("mirelio.power_status"), 2u);
}

TEST_F(DevboardBattery, ScreenShowsTheDrawnIcon)
{
    // One character stands for one pixel, with a dot for a dark one. The first line gives
    // inclusive bounds: 10..39 is 30 columns and 224..235 is 12 rows, the size of the grid below
    // it.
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
    EXPECT_EQ(r.status, SCREENED);
    EXPECT_EQ(r.out, png + ": 320x240 at 4 bits per pixel\n" + FULL);

    // At 16 bits every lit pixel has the same colour.
    draw(4, 320, 240, 16);
    r = devboard({"screen", png});
    std::string wide = FULL;
    for (char& c : wide)
        c = c == '8' ? 'F' : c;
    // Only the heading changes: the icon is still 30 by 12 pixels but now sits near the top right
    // corner.
    wide.replace(0, wide.find('\n'), "x 280..309, y 8..19");
    EXPECT_EQ(r.out, png + ": 320x240 at 16 bits per pixel\n" + wide);
}

#ifdef DEVBOARD_HAVE_PNG

namespace {

// Pixels are packed three bytes each, row by row. A width of 0 means that decoding failed.
struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb;
};

// The PNG as libpng's own reader decodes it.
Picture decodePng(const std::string& file)
{
    // The version must be set before the header is read, and the format before PNG_IMAGE_SIZE,
    // which depends on it: 320 x 240 in RGB needs 230,400 bytes. Either failure gives a picture of
    // width 0, which the caller's size check catches.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Picture picture;
    if (png_image_begin_read_from_file(&image, file.c_str()) == 0)
        return picture;
    image.format = PNG_FORMAT_RGB;
    picture.rgb.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr) == 0)
        return {};
    picture.width = image.width;
    picture.height = image.height;
    return picture;
}

}  // namespace

TEST_F(DevboardBattery, AScreenShotAfterABatteryStepIsASmallPngOfTheIcon)
{
    ASSERT_EQ(devboard({"battery", "mah=1200", "volts=3.9", "state=2"}).status, 0);
    ASSERT_EQ(MirelOpenAtomic(), 0);
    ASSERT_NE(fbInit(), nullptr);
    batteryMonitorReset();
    testsupport::captured([] { EXPECT_EQ(batteryMonitor(), 0); });
    munmap(_g_screen, static_cast<size_t>(_g_size));
    close(_g_fdfb);
    _g_screen = nullptr;

    std::string file = dir_.file("shot.png");
    ASSERT_EQ(devboard({"screen", file}).status, 0);
    Picture picture = decodePng(file);
    ASSERT_EQ(picture.width, 320u);
    ASSERT_EQ(picture.height, 240u);
    // The expected pixels come straight from the board, without passing through a PNG, so an
    // encoding error cannot hide in both sides.
    sim::ScreenGeometry geometry = sim::screenGeometry(board().read());
    EXPECT_EQ(picture.rgb, sim::screenRgb(board(), geometry));
    // The icon, and nothing else, lights the bottom left corner.
    uint32_t left = 320, right = 0, top = 240, bottom = 0;
    // The bounds start inside out, so the first lit pixel sets all four, and a black picture
    // leaves 320, 0, 240, 0 and fails.
    for (uint32_t y = 0; y < 240; ++y)
        for (uint32_t x = 0; x < 320; ++x)
            if (picture.rgb[(size_t{y} * 320 + x) * 3] != 0) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    EXPECT_EQ(std::vector<uint32_t>({left, right, top, bottom}), std::vector<uint32_t>({10, 39, 224, 235}));
    // The icon's top left pixel, the first F of the drawing in the test above; its red byte is at
    // (224 * 320 + 10) * 3 = 215070.
    EXPECT_EQ(picture.rgb[(size_t{224} * 320 + 10) * 3], 0xFF);
    // 230,400 bytes of pixels, mostly black.
    EXPECT_LT(testsupport::readFile(file).size(), 1500u);
}

#endif

TEST_F(DevboardBattery, ScreenGeometryIsChecked)
{
    // A depth of 12 and a width of 0 are refused as usage errors; the mode accepted after them
    // must be the one in the state.
    EXPECT_EQ(devboard({"fbmode", "320", "240", "12"}).status, 2);
    EXPECT_EQ(devboard({"fbmode", "0", "240", "4"}).status, 2);
    EXPECT_EQ(devboard({"fbmode", "160", "120", "16"}).status, 0);
    sim::State state = board().read();
    EXPECT_EQ(state.get("fb.xres"), 160u);
    EXPECT_EQ(state.get("fb.bpp"), 16u);
}
