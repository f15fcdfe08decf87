// SPDX-License-Identifier: MIT
#include "unitctl/battery/batteryicon.h"

#include "platform/sys.h"
#include "unitctl/battery/lioncharge.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <climits>
#include <cstdio>

static_assert(FBIOGET_VSCREENINFO == 0x4600 && FBIOGET_FSCREENINFO == 0x4602);

// NOLINTBEGIN(bugprone-reserved-identifier): the fixed global names
int _g_fdfb = -1;
struct fb_var_screeninfo _g_vinfo;
uint8_t* _g_screen = nullptr;
int _g_size = 0;
// NOLINTEND(bugprone-reserved-identifier)

namespace {

// --- Icons -------------------------------------------------------------------
// Every icon is the empty battery's frame with 0 to 4 bars painted in.

constexpr int ICON_ROWS = 12;
constexpr int ICON_ROW_BYTES = 15;

using IconRow = uint8_t[ICON_ROW_BYTES];
constexpr IconRow FRAME_EDGE = {0xff, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xf0, 0xff};
constexpr IconRow FRAME_RIM = {0x0f, 0xf0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                               0xff, 0xff, 0xff, 0xff, 0xff, 0x00, 0xff};
constexpr IconRow FRAME_SHOULDER = {0x0f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                    0xff, 0xff, 0xff, 0xff, 0xff, 0x0f, 0x00};
constexpr IconRow FRAME_BODY = {0x0f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x0f};
constexpr const IconRow* FRAME[ICON_ROWS] = {
    &FRAME_EDGE, &FRAME_RIM,  &FRAME_SHOULDER, &FRAME_BODY,     &FRAME_BODY, &FRAME_BODY,
    &FRAME_BODY, &FRAME_BODY, &FRAME_BODY,     &FRAME_SHOULDER, &FRAME_RIM,  &FRAME_EDGE,
};

// A bar is two bytes in each of rows 2 to 9.
struct Bar {
    int at;
    uint8_t left;
    uint8_t right;
};
constexpr Bar BARS[] = {{2, 0x0f, 0x80}, {5, 0x00, 0xf8}, {7, 0x0f, 0x80}, {10, 0x00, 0xf8}};
constexpr int BAR_TOP = 2;
constexpr int BAR_BOTTOM = 9;

constexpr BatIcon makeIcon(int bars)
{
    BatIcon icon{4, 30, ICON_ROWS, ICON_ROW_BYTES, {}};
    for (int row = 0; row < ICON_ROWS; ++row) {
        for (int i = 0; i < ICON_ROW_BYTES; ++i)
            icon.pixels[row * ICON_ROW_BYTES + i] = (*FRAME[row])[i];
        if (row < BAR_TOP || row > BAR_BOTTOM)
            continue;
        for (int bar = 0; bar < bars; ++bar) {
            icon.pixels[row * ICON_ROW_BYTES + BARS[bar].at] = BARS[bar].left;
            icon.pixels[row * ICON_ROW_BYTES + BARS[bar].at + 1] = BARS[bar].right;
        }
    }
    return icon;
}

constexpr BatIcon iconbat1 = makeIcon(0);
constexpr BatIcon iconbat2 = makeIcon(1);
constexpr BatIcon iconbat3 = makeIcon(2);
constexpr BatIcon iconbat4 = makeIcon(3);
constexpr BatIcon iconbat5 = makeIcon(4);

// --- Drawing -----------------------------------------------------------------

// At 4 bits per pixel the icon goes bottom left, 16 rows up and 10 pixels in;
// at any other depth top right, 8 rows down and 40 16-bit pixels in.
constexpr int PACKED_DEPTH = 4;
constexpr int64_t PACKED_ROWS_UP = 16;
constexpr int64_t PACKED_BYTE = 5;
constexpr int64_t WIDE_ROW = 8;
constexpr int64_t WIDE_BYTES_IN = 80;
constexpr uint8_t WIDE_ON[2] = {0x5F, 0x03};  // 16-bit pixel 0x035F
constexpr uint8_t WIDE_OFF[2] = {0x00, 0x00};

// The screen as the drawing sees it; bytes outside it are dropped, so an
// icon that does not fit is clipped and never written past the mapping.
struct Screen {
    uint8_t* base;
    int64_t stride;
    int64_t rows;
    int64_t size;

    void put(int64_t row, int64_t column, uint8_t byte) const
    {
        if (row < 0 || row >= rows || column < 0 || column >= stride)
            return;
        int64_t at = row * stride + column;
        if (at < size)
            base[at] = byte;
    }
};

void drawIcon(const BatIcon& icon)
{
    if (_g_screen == nullptr)
        return;
    const int64_t depth = _g_vinfo.bits_per_pixel;
    const int64_t xres = _g_vinfo.xres;
    const int64_t yres = _g_vinfo.yres;
    Screen screen{_g_screen, depth * xres / 8, yres, _g_size};
    const bool packed = depth == PACKED_DEPTH;
    int64_t row = packed ? yres - PACKED_ROWS_UP : WIDE_ROW;
    const int64_t first = packed ? PACKED_BYTE : 2 * xres - WIDE_BYTES_IN;
    const uint8_t* pixels = icon.pixels;
    for (int r = 0; r < icon.rows; ++r, ++row) {
        int64_t column = first;
        for (int b = 0; b < icon.bytesPerRow; ++b) {
            uint8_t byte = *pixels++;
            if (packed) {
                screen.put(row, column++, byte);
                continue;
            }
            for (int shift = 0; shift <= 4; shift += 4) {  // low nibble is the left pixel
                const uint8_t* pixel = (byte >> shift & 0x0F) != 0 ? WIDE_ON : WIDE_OFF;
                screen.put(row, column++, pixel[0]);
                screen.put(row, column++, pixel[1]);
            }
        }
    }
}

// --- Monitor -----------------------------------------------------------------

constexpr double FLAT_VOLTS = 3.1;
constexpr int TOP_LEVEL = 4;
constexpr int LAST_STEP = 4;

int lastPwrStatus = -1;  // charge state seen by the previous step; -1: none yet
int step = 0;            // icon of the charging animation

// At most one calibration per step: on the change to "charge done", else
// when a cell that is not charging reads above its capacity.
void calibrateFull(int status)
{
    int chargeState = status & static_cast<int>(POWER_CHARGE_STATE);
    if (lastPwrStatus != -1 && chargeState == static_cast<int>(POWER_CHARGE_DONE) &&
        lastPwrStatus != static_cast<int>(POWER_CHARGE_DONE)) {
        setBatteryFilled();
        return;
    }
    if ((status & static_cast<int>(POWER_CHARGING)) == 0 && getCellCapacity() > getCellMaxCapacity())
        setBatteryFilled();
}

int chargeLevel()
{
    int capacity = getCellCapacity();
    // Quarters rounded half up by truncation, as the level steps are defined.
    int level = static_cast<int>(capacity * 4.0 / getCellMaxCapacity() + 0.5);  // NOLINT(bugprone-incorrect-roundings)
    return level < TOP_LEVEL ? level : TOP_LEVEL;
}

// While charging the bars count up to full, then start again from the
// charge level (from three bars when the cell is full).
int iconIndex(int status, int level)
{
    if ((status & static_cast<int>(POWER_CHARGING)) == 0)
        step = level;
    else if (step < LAST_STEP)
        ++step;
    else
        step = level < TOP_LEVEL ? level : TOP_LEVEL - 1;
    return step;
}

// A set-up that went no further than the open: the device is closed again
// and nothing is mapped. `message` (when given) says why.
uint8_t* fbGiveUp(const char* message)
{
    if (message != nullptr)
        puts(message);
    sys::close(_g_fdfb);
    _g_fdfb = -1;
    _g_screen = nullptr;
    return nullptr;
}

}  // namespace

// NOLINTNEXTLINE(bugprone-reserved-identifier): the board's fixed global name
const BatIcon* const _bat_icons_[BAT_ICON_COUNT] = {&iconbat1, &iconbat2, &iconbat3, &iconbat4, &iconbat5};

int fbScreenSize(const fb_var_screeninfo& var, const fb_fix_screeninfo& fixed, const char** refused)
{
    const char* unused = nullptr;
    const char*& what = refused != nullptr ? *refused : unused;
    const uint32_t depth = var.bits_per_pixel;
    const bool knownDepth =
        depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
    what = "depth";
    if (!knownDepth)
        return 0;
    what = "resolution";
    if (var.xres == 0 || var.yres == 0 || var.xres > FB_MAX_RESOLUTION || var.yres > FB_MAX_RESOLUTION)
        return 0;
    // The bounds keep these products far from the limit, but they size a
    // mapping on a 32-bit board: checked all the same.
    uint32_t rowBits = 0;
    uint32_t screenBits = 0;
    if (__builtin_mul_overflow(var.xres, depth, &rowBits) || __builtin_mul_overflow(rowBits, var.yres, &screenBits))
        return 0;
    const uint32_t size = screenBits / 8;
    if (size == 0 || size > INT_MAX)
        return 0;
    what = "line length";
    if (fixed.line_length != 0 && rowBits / 8 > fixed.line_length)
        return 0;
    what = "memory";
    if (fixed.smem_len != 0 && size > fixed.smem_len)
        return 0;
    what = nullptr;
    return static_cast<int>(size);
}

uint8_t* fbInit()
{
    _g_fdfb = sys::open("/dev/fb0", O_RDWR);
    if (_g_fdfb < 0) {
        puts("Cannot open /dev/fb0");
        return nullptr;
    }
    fb_fix_screeninfo fixed{};
    if (sys::ioctl(_g_fdfb, FBIOGET_FSCREENINFO, &fixed) != 0)
        return fbGiveUp("Error reading fixed information.");
    if (sys::ioctl(_g_fdfb, FBIOGET_VSCREENINFO, &_g_vinfo) != 0)
        return fbGiveUp("Error reading variable information.");
    // A geometry that would map more than the driver has, or place the icon
    // outside the mapping, is no better than none.
    const char* refused = nullptr;
    _g_size = fbScreenSize(_g_vinfo, fixed, &refused);
    if (_g_size == 0) {
        printf("Screen geometry refused (%s): %ux%u at %u bits per pixel, line length %u, memory %u\n", refused,
               _g_vinfo.xres, _g_vinfo.yres, _g_vinfo.bits_per_pixel, fixed.line_length, fixed.smem_len);
        return fbGiveUp(nullptr);
    }
    void* mapping = sys::mmap(nullptr, static_cast<size_t>(_g_size), PROT_READ | PROT_WRITE, MAP_SHARED, _g_fdfb, 0);
    if (mapping == MAP_FAILED)
        return fbGiveUp("Cannot map /dev/fb0");
    _g_screen = static_cast<uint8_t*>(mapping);
    return _g_screen;
}

void fbRelease()
{
    if (_g_screen == nullptr)
        return;
    sys::munmap(_g_screen, static_cast<size_t>(_g_size));
    sys::close(_g_fdfb);
    _g_screen = nullptr;
    _g_fdfb = -1;
}

void drawBatIcon(int index)
{
    if (index >= 0 && index < BAT_ICON_COUNT)
        drawIcon(*_bat_icons_[index]);
}

int batteryMonitor()
{
    int status = getPowerStatus();
    double volts = getADLevel(0);
    calibrateFull(status);
    lastPwrStatus = status & static_cast<int>(POWER_CHARGE_STATE);
    if ((status & static_cast<int>(POWER_USB_IN_USE)) == 0 && volts < FLAT_VOLTS) {
        setBatteryDrained();
        return 1;
    }
    drawBatIcon(iconIndex(status, chargeLevel()));
    return 0;
}

void batteryMonitorReset()
{
    lastPwrStatus = -1;
    step = 0;
}
