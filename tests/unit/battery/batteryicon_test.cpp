// SPDX-License-Identifier: MIT
#include "unitctl/battery/batteryicon.h"
#include "tests/support/battery_fixture.h"
#include "unitctl/battery/lioncharge.h"

#include <sys/mman.h>
#include <unistd.h>
#include <cstring>

using testsupport::captured;
using testsupport::GaugeTest;
using testsupport::Output;
using Lines = std::vector<std::string>;
using Bytes = std::vector<uint8_t>;

namespace {

// The empty and the full battery, one character a pixel: "." nibble 0,
// "8" nibble 8, "F" nibble 15.
const Lines EMPTY_PICTURE = {
    "FF.........................FFF", "F..FFFFFFFFFFFFFFFFFFFFFFF..FF", "F.FFFFFFFFFFFFFFFFFFFFFFFFF...",
    "F.FFFFFFFFFFFFFFFFFFFFFFFFFFF.", "F.FFFFFFFFFFFFFFFFFFFFFFFFFFF.", "F.FFFFFFFFFFFFFFFFFFFFFFFFFFF.",
    "F.FFFFFFFFFFFFFFFFFFFFFFFFFFF.", "F.FFFFFFFFFFFFFFFFFFFFFFFFFFF.", "F.FFFFFFFFFFFFFFFFFFFFFFFFFFF.",
    "F.FFFFFFFFFFFFFFFFFFFFFFFFF...", "F..FFFFFFFFFFFFFFFFFFFFFFF..FF", "FF.........................FFF",
};
const Lines FULL_PICTURE = {
    "FF.........................FFF", "F..FFFFFFFFFFFFFFFFFFFFFFF..FF", "F.FFF..8FF..8FF..8FF..8FFFF...",
    "F.FFF..8FF..8FF..8FF..8FFFFFF.", "F.FFF..8FF..8FF..8FF..8FFFFFF.", "F.FFF..8FF..8FF..8FF..8FFFFFF.",
    "F.FFF..8FF..8FF..8FF..8FFFFFF.", "F.FFF..8FF..8FF..8FF..8FFFFFF.", "F.FFF..8FF..8FF..8FF..8FFFFFF.",
    "F.FFF..8FF..8FF..8FF..8FFFF...", "F..FFFFFFFFFFFFFFFFFFFFFFF..FF", "FF.........................FFF",
};

constexpr uint8_t UNTOUCHED = 0xA5;

Lines pictureOf(const BatIcon& icon)
{
    Lines rows;
    for (int r = 0; r < icon.rows; ++r) {
        std::string row;
        for (int b = 0; b < icon.bytesPerRow; ++b)
            for (int shift : {0, 4}) {
                int nibble = icon.pixels[r * icon.bytesPerRow + b] >> shift & 0xF;
                row += nibble == 0 ? '.' : nibble == 8 ? '8' : nibble == 15 ? 'F' : '?';
            }
        rows.push_back(row);
    }
    return rows;
}

// The framebuffer bytes of one picture row: packed nibbles at 4 bits per
// pixel, the 16-bit pixel 0x035F or 0 at any other depth.
Bytes rowBytes(const std::string& row, uint32_t bpp)
{
    Bytes bytes;
    auto nibble = [](char c) { return c == '.' ? 0 : c == '8' ? 8 : 15; };
    for (size_t i = 0; i < row.size(); i += 2) {
        if (bpp == 4) {
            bytes.push_back(static_cast<uint8_t>(nibble(row[i]) | nibble(row[i + 1]) << 4));
            continue;
        }
        for (char c : {row[i], row[i + 1]})
            bytes.insert(bytes.end(),
                         {static_cast<uint8_t>(c == '.' ? 0x00 : 0x5F), static_cast<uint8_t>(c == '.' ? 0x00 : 0x03)});
    }
    return bytes;
}

}  // namespace

class IconTest : public GaugeTest {
protected:
    void SetUp() override
    {
        GaugeTest::SetUp();
        batteryMonitorReset();
    }
    void TearDown() override
    {
        if (_g_screen != nullptr) {
            munmap(_g_screen, static_cast<size_t>(_g_size));
            close(_g_fdfb);
        }
        _g_screen = nullptr;
        _g_fdfb = -1;
    }

    // Maps a screen of that geometry with every byte UNTOUCHED.
    void mapScreen(uint32_t xres, uint32_t yres, uint32_t bpp)
    {
        setState("fb.xres", std::to_string(xres));
        setState("fb.yres", std::to_string(yres));
        setState("fb.bpp", std::to_string(bpp));
        ASSERT_NE(fbInit(), nullptr);
        memset(_g_screen, UNTOUCHED, static_cast<size_t>(_g_size));
    }
    Bytes screen() const { return Bytes(_g_screen, _g_screen + _g_size); }

    // The icon shown at the 4-bit place of a 320 x 240 screen, -1 for none;
    // the place is cleared for the next step.
    int shownIcon() const
    {
        int shown = -1;
        for (int i = 0; i < BAT_ICON_COUNT; ++i) {
            bool same = true;
            for (size_t r = 0; r < 12; ++r)
                same = same && memcmp(_g_screen + (224 + r) * 160 + 5, _bat_icons_[i]->pixels + r * 15, 15) == 0;
            if (same)
                shown = i;
        }
        memset(_g_screen, UNTOUCHED, static_cast<size_t>(_g_size));
        return shown;
    }

    struct Step {
        int result;
        int icon;
    };
    // One monitor step on a cell of `mah` at the cell voltage register
    // value `volts` (0x3100 is 3.9 V).
    Step monitor(uint32_t status, uint32_t mah, uint16_t volts = 0x3100)
    {
        setState("mirelio.power_status", std::to_string(status));
        board().update([&](sim::State& s) {
            sim::setGaugeCharge(s, mah);
            sim::setGaugeValue(s, sim::GAUGE_CELL_VOLTAGE, volts, 2);
        });
        int result = batteryMonitor();
        return {result, shownIcon()};
    }
};

// --- Icons and drawing -------------------------------------------------------

TEST_F(IconTest, IconsAreTheFrameWithTheirBars)
{
    for (const BatIcon* icon : _bat_icons_) {
        EXPECT_EQ(icon->depth, 4);
        EXPECT_EQ(icon->width, 30);
        EXPECT_EQ(icon->rows, 12);
        EXPECT_EQ(icon->bytesPerRow, 15);
    }
    EXPECT_EQ(pictureOf(*_bat_icons_[0]), EMPTY_PICTURE);
    EXPECT_EQ(pictureOf(*_bat_icons_[4]), FULL_PICTURE);
    // Icon n has the first n bars of the full one and the empty frame elsewhere.
    for (int n = 1; n < 4; ++n) {
        Lines picture = pictureOf(*_bat_icons_[n]);
        for (size_t r = 0; r < 12; ++r) {
            size_t split = n == 1 ? 8 : n == 2 ? 14 : 18;  // pixel after the last bar
            EXPECT_EQ(picture[r].substr(0, split), FULL_PICTURE[r].substr(0, split)) << n << " row " << r;
            EXPECT_EQ(picture[r].substr(split), EMPTY_PICTURE[r].substr(split)) << n << " row " << r;
        }
    }
}

TEST_F(IconTest, IconIsDrawnAtItsPlaceForTheDepth)
{
    const struct {
        uint32_t xres, yres, bpp;
        int64_t row;     // first screen row of the icon
        int64_t column;  // first byte in that row
    } screens[] = {
        {320, 240, 4, 224, 5},                                           // bottom left
        {320, 240, 16, 8, 560},                                          // top right, pixel column 280
        {320, 240, 32, 8, 560}, {64, 48, 16, 8, 48}, {16, 8, 4, -8, 5},  // too small: clipped
        {20, 12, 16, 8, -40},
    };
    for (const auto& s : screens) {
        mapScreen(s.xres, s.yres, s.bpp);
        drawBatIcon(4);
        int64_t stride = s.xres * s.bpp / 8;
        Bytes expected(static_cast<size_t>(_g_size), UNTOUCHED);
        for (int r = 0; r < 12; ++r) {
            Bytes row = rowBytes(FULL_PICTURE[static_cast<size_t>(r)], s.bpp);
            for (size_t i = 0; i < row.size(); ++i) {
                int64_t y = s.row + r;
                int64_t x = s.column + static_cast<int64_t>(i);
                if (y >= 0 && y < s.yres && x >= 0 && x < stride)
                    expected[static_cast<size_t>(y * stride + x)] = row[i];
            }
        }
        EXPECT_EQ(screen(), expected) << s.xres << "x" << s.yres << "x" << s.bpp;
        TearDown();
    }
}

TEST_F(IconTest, NothingIsDrawnForAnotherIndexOrWithoutAScreen)
{
    drawBatIcon(0);  // no framebuffer mapped
    mapScreen(320, 240, 4);
    drawBatIcon(-1);
    drawBatIcon(5);
    EXPECT_EQ(screen(), Bytes(static_cast<size_t>(_g_size), UNTOUCHED));
}

TEST_F(IconTest, FramebufferSetUpFailuresLeaveNoMapping)
{
    const struct {
        const char* fault;
        const char* message;
        Lines traffic;
    } cases[] = {
        {"absent./dev/fb0", "Cannot open /dev/fb0\n", {}},
        {"fail.fb.FSCREENINFO", "Error reading fixed information.\n", {"open 320x240x4", "FSCREENINFO -> -1", "close"}},
        {"fail.fb.VSCREENINFO",
         "Error reading variable information.\n",
         {"open 320x240x4", "FSCREENINFO -> 0", "VSCREENINFO -> -1", "close"}},
        {"fail.fb.mmap", "Cannot map /dev/fb0\n", {"open 320x240x4", "FSCREENINFO -> 0", "VSCREENINFO -> 0", "close"}},
    };
    for (const auto& c : cases) {
        setState(c.fault, "1");
        board().clearLog();
        uint8_t sentinel = 0;
        uint8_t* mapping = &sentinel;
        Output o = captured([&] { mapping = fbInit(); });
        EXPECT_EQ(mapping, nullptr) << c.fault;
        EXPECT_EQ(_g_screen, nullptr);
        EXPECT_EQ(o.out, c.message);
        EXPECT_EQ(traffic("fb"), c.traffic);
        setState(c.fault, "0");
    }
    mapScreen(320, 240, 16);
    EXPECT_EQ(_g_size, 320 * 240 * 2);
}

TEST(ScreenGeometry, OnlyAGeometryWithinTheDriversMemoryIsMapped)
{
    constexpr uint32_t ANY = 0xFFFFFFFF;  // memory and line length that limit nothing
    const struct {
        uint32_t xres, yres, bpp, memory, line;
        int size;
    } cases[] = {
        {320, 240, 1, 9600, 40, 9600},
        {320, 240, 2, 19200, 80, 19200},
        {320, 240, 4, 38400, 160, 38400},
        {320, 240, 8, ANY, ANY, 76800},
        {320, 240, 16, ANY, ANY, 153600},
        {320, 240, 24, ANY, ANY, 230400},
        {320, 240, 32, ANY, ANY, 307200},
        {320, 240, 4, ANY, 200, 38400},  // padded rows
        {8192, 8192, 32, 1u << 28, 32768, 1 << 28},
        {9, 1, 1, ANY, ANY, 1},
        // depths no framebuffer has
        {320, 240, 0, ANY, ANY, 0},
        {320, 240, 3, ANY, ANY, 0},
        {320, 240, 12, ANY, ANY, 0},
        {320, 240, 64, ANY, ANY, 0},
        {320, 240, 0xFFFFFFF0, ANY, ANY, 0},
        // resolutions out of bounds; products that wrap in 32 bits
        {0, 240, 4, ANY, ANY, 0},
        {320, 0, 4, ANY, ANY, 0},
        {8193, 1, 8, ANY, ANY, 0},
        {1, 8193, 8, ANY, ANY, 0},
        {0xFFFFFFFF, 0xFFFFFFFF, 16, ANY, ANY, 0},
        {0x80000000, 2, 16, ANY, ANY, 0},
        {7, 1, 1, ANY, ANY, 0},  // nothing to map
        // more than the driver has
        {320, 240, 4, 38399, 160, 0},
        {320, 240, 4, 38400, 159, 0},
        // a line length or memory of 0 is not known, and limits nothing
        {320, 240, 4, 0, 160, 38400},
        {320, 240, 4, 38400, 0, 38400},
        {320, 240, 16, 0, 0, 153600},
        {320, 240, 12, 0, 0, 0},
    };
    for (const auto& c : cases) {
        fb_var_screeninfo var{};
        var.xres = c.xres;
        var.yres = c.yres;
        var.bits_per_pixel = c.bpp;
        fb_fix_screeninfo fixed{};
        fixed.smem_len = c.memory;
        fixed.line_length = c.line;
        EXPECT_EQ(fbScreenSize(var, fixed), c.size) << c.xres << "x" << c.yres << "x" << c.bpp;
    }
}

// A driver that reports more screen than it has memory: the mapping would
// reach past its end and the icon be written there. The refusal says what
// was refused, with what the driver reported.
TEST_F(IconTest, UntrustedGeometryIsRefusedNamingWhat)
{
    const struct {
        const char* key;
        uint32_t value;
        const char* message;
    } lies[] = {
        {"fb.report.xres", 640, "(line length): 640x240 at 4 bits per pixel, line length 160, memory 38400"},
        {"fb.report.yres", 0xFFFFFFFF,
         "(resolution): 320x4294967295 at 4 bits per pixel, line length 160, memory 38400"},
        {"fb.report.bpp", 0xFFFFFFFF, "(depth): 320x240 at 4294967295 bits per pixel, line length 160, memory 38400"},
        {"fb.report.bpp", 12, "(depth): 320x240 at 12 bits per pixel, line length 160, memory 38400"},
        {"fb.report.smem_len", 1000, "(memory): 320x240 at 4 bits per pixel, line length 160, memory 1000"},
        {"fb.report.line_length", 100, "(line length): 320x240 at 4 bits per pixel, line length 100, memory 38400"},
    };
    for (const auto& lie : lies) {
        SCOPED_TRACE(lie.key);
        setState(lie.key, std::to_string(lie.value));
        board().clearLog();
        Output o = captured([] { fbInit(); });
        EXPECT_EQ(_g_screen, nullptr);
        EXPECT_EQ(_g_fdfb, -1);
        EXPECT_EQ(o.out, std::string("Screen geometry refused ") + lie.message + "\n");
        EXPECT_EQ(traffic("fb"), Lines({"open 320x240x4", "FSCREENINFO -> 0", "VSCREENINFO -> 0", "close"}));
        drawBatIcon(4);  // nothing to draw on, nothing written
        setState(lie.key, "");
    }
}

// A driver that does not fill in its line length or memory still gets its
// icon; what it does not report, the geometry gives, and a geometry larger
// than the memory is then refused by the mapping itself.
TEST_F(IconTest, ALineLengthOrMemoryReportedAsZeroIsNoRefusal)
{
    for (const char* key : {"fb.report.smem_len", "fb.report.line_length"}) {
        SCOPED_TRACE(key);
        setState(key, "0");
        Output o = captured([] { fbInit(); });
        ASSERT_NE(_g_screen, nullptr);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(_g_size, 320 * 240 / 2);
        drawBatIcon(4);
        EXPECT_EQ(memcmp(_g_screen + size_t{224} * 160 + 5, _bat_icons_[4]->pixels, 15), 0);
        fbRelease();
        setState(key, "");
    }
    setState("fb.report.smem_len", "0");
    setState("fb.report.yres", "480");
    Output o = captured([] { fbInit(); });
    EXPECT_EQ(_g_screen, nullptr);
    EXPECT_EQ(o.out, "Cannot map /dev/fb0\n");
}

// --- Monitor step ------------------------------------------------------------

TEST_F(IconTest, FlatBatteryEndsTheStepOnlyWithTheUsbLineFree)
{
    mapScreen(320, 240, 4);
    const struct {
        uint32_t status;
        uint16_t volts;
        int result;
        uint32_t drained;
        const char* fault = "";
    } cases[] = {
        {0x0, 0x26E0, 1, 1},                              // 3.0978 V
        {0x0, 0x2700, 0, 0},                              // 3.1078 V
        {0x4, 0x2380, 0, 0},                              // 2.83 V, but the USB line is in use
        {0x2, 0x26E0, 1, 1},                              // charging does not matter
        {0x0, 0x2380, 0, 0, "fail.mirelio.POWERSTATUS"},  // no status: no shutdown
        {0x0, 0x2380, 0, 0, "fail.gauge.044c"},           // no voltage: no shutdown
    };
    for (const auto& c : cases) {
        setState("gauge.drained", "0");
        setState("fail.mirelio.POWERSTATUS", "0");
        setState("fail.gauge.044c", "0");
        if (*c.fault != '\0')
            setState(c.fault, "1");
        Step step{};
        captured([&] { step = monitor(c.status, 1000, c.volts); });
        EXPECT_EQ(step.result, c.result) << c.status << " " << c.volts << " " << c.fault;
        EXPECT_EQ(step.icon, c.result == 1 ? -1 : 2);
        EXPECT_EQ(stateOf("gauge.drained"), c.drained);
    }
}

TEST_F(IconTest, FullChargeIsCalibratedOnTheChangeToDoneOrAboveCapacity)
{
    mapScreen(320, 240, 4);
    const struct {
        const char* what;
        std::vector<uint32_t> statuses;
        uint32_t mah;
        std::vector<uint32_t> handshakes;  // started after each step
    } cases[] = {
        {"change to done", {2, 1, 1}, 1500, {0, 1, 1}},
        {"done at the first step", {1}, 1500, {0}},
        {"above capacity", {1}, 2100, {1}},
        {"above capacity, not charging", {0}, 2001, {1}},
        {"above capacity while charging", {2}, 2500, {0}},
        {"one handshake a step", {0, 1}, 2500, {1, 2}},
    };
    for (const auto& c : cases) {
        batteryMonitorReset();
        setState("gauge.requests", "0");
        for (size_t i = 0; i < c.statuses.size(); ++i) {
            EXPECT_EQ(monitor(c.statuses[i], c.mah).result, 0);
            EXPECT_EQ(stateOf("gauge.requests"), c.handshakes[i]) << c.what << ", step " << i;
        }
    }
}

TEST_F(IconTest, LevelIsTheChargeInQuarters)
{
    mapScreen(320, 240, 4);
    const struct {
        uint32_t mah;
        int level;
    } cases[] = {{0, 0}, {249, 0}, {250, 1}, {749, 1}, {750, 2}, {1749, 3}, {1750, 4}, {3000, 4}};
    for (const auto& c : cases)
        EXPECT_EQ(monitor(0, c.mah).icon, c.level) << c.mah;
}

TEST_F(IconTest, ChargingAnimatesUpToFullThenRestartsAtTheLevel)
{
    mapScreen(320, 240, 4);
    const struct {
        uint32_t status;
        uint32_t mah;
        std::vector<int> icons;
    } phases[] = {
        {2, 1000, {1, 2, 3, 4, 2, 3, 4, 2}},  // the first charging step shows one bar whatever the level
        {2, 2000, {3, 4, 3, 4}},
        {2, 0, {0, 1, 2, 3, 4, 0}},
        {0, 1000, {2}},  // not charging: the level, and the animation goes on from it
        {2, 1000, {3}},
    };
    for (const auto& phase : phases) {
        std::vector<int> icons;
        for (size_t i = 0; i < phase.icons.size(); ++i)
            icons.push_back(monitor(phase.status, phase.mah).icon);
        EXPECT_EQ(icons, phase.icons) << phase.mah;
    }
}

TEST_F(IconTest, StepWithoutAScreenStillWatchesTheCell)
{
    setState("mirelio.power_status", "0x2");
    EXPECT_EQ(batteryMonitor(), 0);
    EXPECT_EQ(transfers().size(), 5u);
    gauge(sim::GAUGE_CELL_VOLTAGE, 0x2000, 2);
    setState("mirelio.power_status", "0x0");
    EXPECT_EQ(batteryMonitor(), 1);
}
