// SPDX-License-Identifier: MIT
// devboard verbs for the battery: the fuel gauge, the power status word and
// the screen that shows the battery icon.
#include "devboard/devboard.h"
#include "devboard/png.h"
#include "sim/models/fb.h"
#include "sim/models/fuelgauge.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace sim {

namespace {

// Bits 0-1 of mirelio.power_status. The mask is also the largest number those bits hold, so
// applySetting uses it as the upper limit of state= too.
constexpr uint32_t CHARGE_STATE = 0x3;
constexpr uint32_t USB_IN_USE = 0x4;
// Limit for each side of the screen. It keeps a picture to 4096 * 4096 = 16777216 pixels, or
// 50331648 bytes at three bytes a pixel.
constexpr uint32_t MAX_SIDE = 4096;

// Accepts the text only if strtod consumes all of it and the result lies from 0 to
// GAUGE_VOLTS_FULL_SCALE, both included. On refusal volts may already have been overwritten, so
// callers must go by the return value.
bool parseVolts(const char* text, double& volts)
{
    char* end = nullptr;
    volts = strtod(text, &end);
    // The range test is a negated "inside" rather than an "outside" test, because strtod reads
    // "nan" and every ordered comparison with NaN is false. Written as volts < 0 || volts > limit,
    // it would let NaN through.
    if (end == text || *end != '\0' || !(volts >= 0.0 && volts <= GAUGE_VOLTS_FULL_SCALE)) {
        (void)fprintf(stderr, "devboard: not a cell voltage: %s\n", text);
        return false;
    }
    return true;
}

bool parseCounters(const std::string& text, uint32_t& now, uint32_t& base)
{
    // The split is at the first comma, so "1,2,3" leaves "2,3" for the second number, which
    // parseValue refuses.
    size_t comma = text.find(',');
    return comma != std::string::npos && parseValue(text.substr(0, comma).c_str(), now) &&
           parseValue(text.substr(comma + 1).c_str(), base);
}

// One KEY=VALUE setting of the battery verb.
bool applySetting(State& state, const std::string& setting)
{
    // Without "=", find gives npos and substr(0, npos) is the whole text: the setting becomes a
    // key with an empty value.
    size_t eq = setting.find('=');
    std::string key = setting.substr(0, eq);
    const char* value = eq == std::string::npos ? "" : setting.c_str() + eq + 1;
    uint32_t number = 0;
    uint32_t base = 0;
    double volts = 0;
    uint32_t word = state.get("mirelio.power_status");
    // Each branch tests the key and its value together, so a known key with a bad value falls
    // through to the final else. For state=7 the number parses but exceeds 3, and the setting is
    // reported as bad there.
    if (key == "mah" && parseValue(value, number)) {
        setGaugeCharge(state, number);
    } else if (key == "counters" && parseCounters(value, number, base)) {
        setGaugeValue(state, GAUGE_COUNTER_NOW, number, 4);
        setGaugeValue(state, GAUGE_COUNTER_BASE, base, 4);
    } else if (key == "volts" && parseVolts(value, volts)) {
        setGaugeVolts(state, volts);
    } else if (key == "state" && parseValue(value, number) && number <= CHARGE_STATE) {
        // Replaces the two charge bits and keeps the rest: with word 0x6, state=1 gives (0x6 &
        // ~0x3) | 1 = 0x5, the USB bit still set.
        state.setHex("mirelio.power_status", (word & ~CHARGE_STATE) | number);
    } else if (key == "usb" && parseValue(value, number) && number <= 1) {
        // Touches bit 2 alone: 0x2 becomes 0x6 with usb=1, and 0x6 becomes 0x2 again with usb=0.
        state.setHex("mirelio.power_status", number != 0 ? word | USB_IN_USE : word & ~USB_IN_USE);
    } else {
        (void)fprintf(stderr, "devboard: bad battery setting: %s\n", setting.c_str());
        return false;
    }
    return true;
}

// Without settings the update is skipped and the verb just prints the battery.
int battery(const Board& board, int argc, char** argv)
{
    bool good = true;
    bool written = argc == 1 || board.update([&](State& state) {
        // Settings go into a copy, in the order given, and the copy replaces the state only when
        // all were accepted. One bad setting therefore leaves none of the others behind. Each
        // setting sees the effect of those before it, so state=1 usb=1 changes the same word
        // twice.
        State changed = state;
        for (int i = 1; i < argc && good; ++i)
            good = applySetting(changed, argv[i]);
        if (good)
            state = changed;
    });
    // Tested before written, so that a refused setting gives status 2 whatever update returned;
    // status 1 is left for a board that could not be updated.
    if (!good)
        return 2;
    if (!written)
        return 1;
    // Read again from the board, so the lines below show what is stored and not merely what was
    // asked for.
    State state = board.read();
    printf("charge %.0f mAh (counters 0x%08x - 0x%08x)\n", gaugeCharge(state), gaugeValue(state, GAUGE_COUNTER_NOW, 4),
           gaugeValue(state, GAUGE_COUNTER_BASE, 4));
    printf("cell %.4f V (0x%04x)\n", gaugeVolts(state), gaugeValue(state, GAUGE_CELL_VOLTAGE, 2));
    uint32_t word = state.get("mirelio.power_status");
    printf("power status 0x%08x: charge state %u%s\n", word, word & CHARGE_STATE,
           (word & USB_IN_USE) != 0 ? ", USB line in use" : "");
    return 0;
}

int fbmode(const Board& board, int argc, char** argv)
{
    ScreenGeometry geometry{};
    if (argc != 4 || !parseValue(argv[1], geometry.xres) || !parseValue(argv[2], geometry.yres) ||
        !parseValue(argv[3], geometry.bpp))
        return 2;
    bool depthKnown = geometry.bpp == 4 || geometry.bpp == 8 || geometry.bpp == 16 || geometry.bpp == 32;
    // The limits are inclusive: a side of 4096 passes, 0 and 4097 do not. All checks come before
    // setScreenGeometry, so a refused mode changes nothing.
    if (!depthKnown || geometry.xres == 0 || geometry.yres == 0 || geometry.xres > MAX_SIDE ||
        geometry.yres > MAX_SIDE) {
        (void)fprintf(stderr, "devboard: unsupported screen %sx%sx%s\n", argv[1], argv[2], argv[3]);
        return 2;
    }
    return changed(setScreenGeometry(board, geometry));
}

// The part of the screen that is not black, one character a pixel: "." for
// black, else the brightness as a hexadecimal digit.
void printPicture(const ScreenGeometry& g, const std::vector<uint8_t>& rgb)
{
    // Scales the brightest of the three channels from 0..255 to 0..15, rounding down: 255 gives
    // 15, 128 gives 7, and 16 gives 0. Anything below 17 thus counts as black, both for the
    // picture and for its bounds.
    auto level = [&](uint32_t x, uint32_t y) {
        const uint8_t* p = &rgb[(size_t{y} * g.xres + x) * 3];
        return std::max({p[0], p[1], p[2]}) * 15 / 255;
    };
    // The bounds start inside out, so the first lit pixel sets all four. With a width of at least
    // 1, left stays greater than right only if no pixel was lit, which is the blank test below.
    uint32_t left = g.xres, right = 0, top = g.yres, bottom = 0;
    for (uint32_t y = 0; y < g.yres; ++y)
        for (uint32_t x = 0; x < g.xres; ++x)
            if (level(x, y) != 0) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    if (left > right) {
        puts("(blank)");
        return;
    }
    printf("x %u..%u, y %u..%u\n", left, right, top, bottom);
    for (uint32_t y = top; y <= bottom; ++y) {
        std::string line;
        for (uint32_t x = left; x <= right; ++x) {
            int l = level(x, y);
            line += l == 0 ? '.' : "0123456789ABCDEF"[l];
        }
        puts(line.c_str());
    }
}

bool writeFile(const std::string& file, const std::vector<uint8_t>& bytes)
{
    FILE* out = fopen(file.c_str(), "wb");
    bool written = out != nullptr && fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    // fclose writes out what stdio still buffers, so a full disk may show only here. It is called
    // even after a short fwrite, to release the stream.
    if (out != nullptr && fclose(out) != 0)
        written = false;
    if (!written)
        (void)fprintf(stderr, "devboard: cannot write %s: %s\n", file.c_str(), strerror(errno));
    return written;
}

// The geometry and picture are printed even if no PNG could be written; only the status, 1 instead
// of 0, and the message on standard error tell the difference.
int screen(const Board& board, int argc, char** argv)
{
    if (argc > 2)
        return 2;
    std::string file = argc == 2 ? argv[1] : board.path("screen.png");
    ScreenGeometry geometry = screenGeometry(board.read());
    std::vector<uint8_t> rgb = screenRgb(board, geometry);
    std::vector<uint8_t> png = encodePng(geometry.xres, geometry.yres, rgb);
    // An empty result means that nothing was encoded. Testing it first keeps writeFile from
    // truncating an existing picture.
    bool written = !png.empty() && writeFile(file, png);
    if (png.empty())
        (void)fprintf(stderr, "devboard: no PNG written: %s\n",
                      PNG_SUPPORTED ? "the encoder failed" : "this build has no libpng");
    printf("%s: %ux%u at %u bits per pixel\n", file.c_str(), geometry.xres, geometry.yres, geometry.bpp);
    printPicture(geometry, rgb);
    return written ? 0 : 1;
}

constexpr Verb VERBS[] = {
    {"battery", "[KEY=VALUE...]",
     "set and show the battery: mah=N, counters=NOW,BASE, volts=V, state=0..3 (power status bits 0-1), usb=0|1",
     battery},
    {"fbmode", "XRES YRES BPP", "set the screen geometry (4, 8, 16 or 32 bits per pixel)", fbmode},
    {"screen", "[FILE.png]", "write the screen as a PNG (default BOARD/screen.png) and print what is drawn", screen},
};

// Expects the word already masked with CHARGE_STATE: the default then stands for 2 and 3, while an
// unmasked word with the USB bit set would be named charging.
const char* chargeStateName(uint32_t chargeState)
{
    switch (chargeState) {
        case 0:
            return "not charging";
        case 1:
            return "end of charge";
        default:
            return "charging";
    }
}

}  // namespace

// The span points into the static table, so it stays valid for the whole run.
std::span<const Verb> batteryVerbs() { return VERBS; }

Section batterySection(const Board& /*board*/, const State& state)
{
    uint32_t word = state.get("mirelio.power_status");
    uint32_t chargeState = word & CHARGE_STATE;
    // Rounded before use so that the text and the number agree: 1499.6 appears as 1500 in both.
    // The voltage is not: its text has three decimals, its number full precision.
    double mah = std::round(gaugeCharge(state));
    double volts = gaugeVolts(state);
    return {"battery",
            "battery",
            {
                numberField("charge", format("%.0f mAh", mah), "mah", mah),
                numberField("cell", format("%.3f V", volts), "volts", volts),
                numberField("charge state", format("%u, %s", chargeState, chargeStateName(chargeState)), "charge_state",
                            chargeState),
                flagField("USB line", (word & USB_IN_USE) != 0, "in use", "free", "usb_in_use"),
                numberField("power status", format("0x%08x", word), "power_status", word),
            }};
}

}  // namespace sim
