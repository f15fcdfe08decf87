// SPDX-License-Identifier: MIT
#include "sim/models/fb.h"

#include "sim/models/model.h"

#include <fcntl.h>
#include <linux/fb.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace sim {

namespace {

// Presents an ordinary file in the board directory as screen memory that a program can open and
// map. openFramebuffer takes the geometry from the state, brings the file to the matching size and
// returns its descriptor along with a Framebuffer that answers the information requests. What the
// program draws lands in the file, where screenRgb reads it back and converts it to RGB. The
// geometry given to screenRgb has to be the one the file was drawn with, as the file holds bare
// pixels and no description of them.
constexpr ScreenGeometry DEFAULT_GEOMETRY = {320, 240, 4};
constexpr const char* BACKING = "dev/fb0";

// Lives for one open of the device. It keeps the geometry of that moment, so a later change in the
// state does not alter the true size it works with; the fault and report keys are read again at
// each request.
class Framebuffer : public Device {
public:
    Framebuffer(const Board& board, const ScreenGeometry& geometry) : board_(board), geometry_(geometry) {}

    int ioctl(int, unsigned long request, unsigned long arg) override
    {
        // The name serves as log label, as end of the fail.fb. key and as the mark of a known
        // request; another request ends in ENOTTY.
        const char* name = request == FBIOGET_FSCREENINFO   ? "FSCREENINFO"
                           : request == FBIOGET_VSCREENINFO ? "VSCREENINFO"
                                                            : nullptr;
        if (name == nullptr) {
            board_.log("fb", format("ioctl 0x%08lx -> -1", request));
            return failWith(ENOTTY);
        }
        // Checked before the caller's record is touched, so a refused request leaves it unchanged.
        if (board_.read().flag(std::string("fail.fb.") + name)) {
            board_.log("fb", std::string(name) + " -> -1");
            return failWith(EIO);
        }
        auto* user = static_cast<uint8_t*>(userPointer(arg));
        State state = board_.read();
        if (request == FBIOGET_FSCREENINFO)
            fixedInfo(user, state);
        else
            variableInfo(user, state);
        board_.log("fb", std::string(name) + " -> 0");
        return 0;
    }

    void closed() override { board_.log("fb", "close"); }

    // Like the kernel's, the mapping reaches no further than the screen
    // memory, whole pages of it, whatever the requests report.
    bool mappable(size_t length, off_t offset) override
    {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        // Rounds up to whole pages: the default screen takes 320 * 240 * 4 / 8 = 38400 bytes,
        // which with 4096-byte pages allows a mapping of 40960.
        const size_t memory = (geometry_.memoryBytes() + page - 1) / page * page;
        return offset == 0 && length <= memory;
    }

private:
    // What the requests report: the true geometry, unless the state makes
    // the driver report another (its memory keeps the true size).
    static uint32_t reported(const State& state, const char* field, uint32_t truth)
    {
        return state.get(std::string("fb.report.") + field, truth);
    }

    void fixedInfo(uint8_t* record, const State& state) const
    {
        // Clears the whole record first, so that fields not set below read as zero. The caller's
        // buffer must hold the full structure.
        memset(record, 0, sizeof(fb_fix_screeninfo));
        memcpy(record + offsetof(fb_fix_screeninfo, id), "simfb", sizeof "simfb");
        putLe32(record + offsetof(fb_fix_screeninfo, smem_len),
                reported(state, "smem_len", static_cast<uint32_t>(geometry_.memoryBytes())));
        putLe32(record + offsetof(fb_fix_screeninfo, type), FB_TYPE_PACKED_PIXELS);
        // Follows the true depth, even when fb.report.bpp makes the other request claim a
        // different one.
        putLe32(record + offsetof(fb_fix_screeninfo, visual),
                geometry_.bpp <= 8 ? FB_VISUAL_PSEUDOCOLOR : FB_VISUAL_TRUECOLOR);
        putLe32(record + offsetof(fb_fix_screeninfo, line_length), reported(state, "line_length", geometry_.stride()));
    }

    void variableInfo(uint8_t* record, const State& state) const
    {
        const uint32_t xres = reported(state, "xres", geometry_.xres);
        const uint32_t yres = reported(state, "yres", geometry_.yres);
        memset(record, 0, sizeof(fb_var_screeninfo));
        putLe32(record + offsetof(fb_var_screeninfo, xres), xres);
        putLe32(record + offsetof(fb_var_screeninfo, yres), yres);
        // The virtual size repeats the visible one, reported values included: there is no
        // off-screen area to pan to.
        putLe32(record + offsetof(fb_var_screeninfo, xres_virtual), xres);
        putLe32(record + offsetof(fb_var_screeninfo, yres_virtual), yres);
        putLe32(record + offsetof(fb_var_screeninfo, bits_per_pixel), reported(state, "bpp", geometry_.bpp));
        // Again the true depth decides. These bit positions are the 5-6-5 layout that screenRgb
        // unpacks, so the two must change together.
        if (geometry_.bpp == 16) {
            colour(record + offsetof(fb_var_screeninfo, red), 11, 5);
            colour(record + offsetof(fb_var_screeninfo, green), 5, 6);
            colour(record + offsetof(fb_var_screeninfo, blue), 0, 5);
        }
    }

    static void colour(uint8_t* field, uint32_t offset, uint32_t length)
    {
        // The third member of the bit field, msb_right, stays zero from the clearing of the
        // record.
        putLe32(field + offsetof(fb_bitfield, offset), offset);
        putLe32(field + offsetof(fb_bitfield, length), length);
    }

    // A reference: the board has to outlive the open device.
    const Board& board_;
    ScreenGeometry geometry_;
};

// The screen memory follows the geometry; resized, it starts out black.
bool sizeMemory(const std::string& path, size_t size)
{
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    struct stat st {};
    bool good = fstat(fd, &st) == 0;
    // Shrinking to nothing first throws the old pixels away, and growing again fills with zeros,
    // which is black. A file that already has the right size is left alone, so its picture
    // survives another open.
    if (good && static_cast<size_t>(st.st_size) != size)
        good = ftruncate(fd, 0) == 0 && ftruncate(fd, static_cast<off_t>(size)) == 0;
    ::close(fd);
    return good;
}

// Spreads a value of `bits` bits over 0 to 255, rounding down: with 4 bits, 8 gives 8 * 255 / 15 =
// 136 and 15 gives 255. The value must fit in `bits`.
uint8_t scale(uint32_t value, int bits) { return static_cast<uint8_t>(value * 255 / ((1u << bits) - 1)); }

}  // namespace

// Each missing key takes its own default, so a state may set the depth alone.
ScreenGeometry screenGeometry(const State& state)
{
    return {state.get("fb.xres", DEFAULT_GEOMETRY.xres), state.get("fb.yres", DEFAULT_GEOMETRY.yres),
            state.get("fb.bpp", DEFAULT_GEOMETRY.bpp)};
}

bool setScreenGeometry(const Board& board, const ScreenGeometry& geometry)
{
    // Removing the file is what makes the screen black: going from 320x240 to 240x320 keeps the
    // byte count, and sizeMemory would then keep the old picture. The file may not exist yet, so
    // the result of the removal is ignored. A program that still maps the old file goes on drawing
    // into that one, unseen by later readers.
    return board.update([&](State& state) {
        state.set("fb.xres", geometry.xres);
        state.set("fb.yres", geometry.yres);
        state.set("fb.bpp", geometry.bpp);
        (void)remove(board.path(BACKING).c_str());
    });
}

int openFramebuffer(const Board& board, int flags, std::unique_ptr<Device>& model)
{
    State state = board.read();
    ScreenGeometry geometry = screenGeometry(state);
    std::string path = board.path(BACKING);
    // Has to come before the descriptor is handed out: touching mapped pages beyond the end of a
    // file raises SIGBUS.
    if (!sizeMemory(path, geometry.memoryBytes()))
        return failWith(EIO);
    // A refused mapping is a descriptor that may not be mapped for writing.
    int access = state.flag("fail.fb.mmap") ? O_RDONLY : flags & O_ACCMODE;
    // Of the caller's flags just the access mode is passed on, so an O_TRUNC cannot empty the
    // memory that was sized above.
    int fd = ::open(path.c_str(), access | O_CLOEXEC);
    if (fd < 0)
        return fd;
    board.log("fb", format("open %ux%ux%u", geometry.xres, geometry.yres, geometry.bpp));
    model = std::make_unique<Framebuffer>(board, geometry);
    return fd;
}

std::vector<uint8_t> screenRgb(const Board& board, const ScreenGeometry& geometry)
{
    std::ifstream in(board.path(BACKING), std::ios::binary);
    std::vector<uint8_t> memory((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A screen never opened is black; the slack covers the last odd pixel.
    memory.resize(geometry.memoryBytes() + 4);
    std::vector<uint8_t> rgb;
    rgb.reserve(size_t{geometry.xres} * geometry.yres * 3);
    // Rows are found by the true stride, not by a line length the state may have made the driver
    // report.
    size_t stride = geometry.stride();
    for (uint32_t y = 0; y < geometry.yres; ++y) {
        const uint8_t* row = memory.data() + y * stride;
        for (uint32_t x = 0; x < geometry.xres; ++x) {
            uint8_t r = 0;
            uint8_t g = 0;
            uint8_t b = 0;
            switch (geometry.bpp) {
                case 4:
                    // Even columns sit in the low nibble, odd ones in the high: a byte 0xA3 gives
                    // 3, then 10, which scale to grey 51 and 170.
                    r = g = b = scale(row[x / 2] >> (x % 2 * 4) & 0x0F, 4);
                    break;
                case 8:
                    r = g = b = row[x];
                    break;
                case 16: {
                    uint32_t pixel = le16(row + size_t{2} * x);
                    // Red needs no mask, as a 16-bit value shifted by 11 leaves 5 bits.
                    r = scale(pixel >> 11, 5);
                    g = scale(pixel >> 5 & 0x3F, 6);
                    b = scale(pixel & 0x1F, 5);
                    break;
                }
                case 32: {
                    uint32_t pixel = le32(row + size_t{4} * x);
                    // The casts keep the low 8 bits, which drops the unused top byte: 0x00FF8000
                    // becomes 255, 128, 0.
                    r = static_cast<uint8_t>(pixel >> 16);
                    g = static_cast<uint8_t>(pixel >> 8);
                    b = static_cast<uint8_t>(pixel);
                    break;
                }
                // An unsupported depth yields black pixels, so the result still has three bytes
                // for each pixel of the geometry.
                default:
                    break;
            }
            rgb.insert(rgb.end(), {r, g, b});
        }
    }
    return rgb;
}

namespace {

constexpr const char* NODES[] = {"/dev/fb0"};
// The first two names must match the strings in Framebuffer::ioctl, which appends them to
// "fail.fb." to look up the switch.
constexpr Fault FAULTS[] = {
    {"FSCREENINFO", "the fixed screen information request fails (EIO)"},
    {"VSCREENINFO", "the variable screen information request fails (EIO)"},
    {"mmap", "mapping the screen fails"},
};
constexpr StateKey KEYS[] = {
    {"xres", "the screen's width in pixels (default 320)"},
    {"yres", "its height (default 240)"},
    {"bpp", "bits per pixel (default 4)"},
    {"report.FIELD",
     "what the requests report for FIELD (xres, yres, bpp, smem_len, line_length)"
     " instead of the truth: a driver that lies"},
};

}  // namespace

// A const object at namespace scope is local to its source file by default; `extern` makes it
// visible to the rest of the program.
extern const Model fbModel = {
    .name = "fb",
    .help = "the framebuffer, mapped from <board>/dev/fb0",
    .nodes = NODES,
    .open = openFramebuffer,
    .faults = FAULTS,
    .keys = KEYS,
};

}  // namespace sim
