// SPDX-License-Identifier: MIT
#include "sim/models/i2c.h"

#include "sim/logtext.h"
#include "sim/models/fuelgauge.h"
#include "sim/models/mirelio.h"
#include "sim/models/model.h"
#include "util/utilmirel.h"

#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <cerrno>
#include <cstddef>
#include <vector>

namespace sim {

namespace {

// The select outputs of the three lines.
struct SelectOutput {
    uint32_t pio;
    // One bit, so a nonzero AND with the controller's levels means that this output is high.
    uint32_t mask;
};
// The index is the line number that selectedI2cLine returns, and serve compares it with 0, so the
// order of the entries matters. The masks are single bits: 0x800 is bit 11, 0x20000 bit 17 and
// 0x4000000 bit 26.
constexpr SelectOutput SELECT_OUTPUTS[] = {{PIOD_BASE, 0x800}, {PIOD_BASE, 0x20000}, {PIOA_BASE, 0x4000000}};

// The kernel's limits on a combined transfer.
constexpr uint32_t MAX_MESSAGES = I2C_RDWR_IOCTL_MAX_MSGS;
constexpr uint16_t MAX_LENGTH = 8192;

// Copied with memcpy because the record is a plain byte buffer, so no alignment is assumed; sizeof
// makes the copy follow this build's pointer width.
void* pointerAt(const uint8_t* record, size_t offset)
{
    void* pointer = nullptr;
    memcpy(&pointer, record + offset, sizeof pointer);
    return pointer;
}

const char* errorName(int error)
{
    switch (error) {
        case ENXIO:
            return "ENXIO";
        case EIO:
            return "EIO";
        case EINVAL:
            return "EINVAL";
        default:
            return "error";
    }
}

// A message as decoded, with its own copy of the data: read data reaches
// the caller only when the whole transfer succeeds, as with the kernel.
struct Message {
    I2cMessage head;
    // The caller's buffer: decode copies a write message's bytes from it, and ioctl fills it for a
    // read after success.
    uint8_t* user;
    std::vector<uint8_t> data;
};

// Each part starts with a space and parts are joined by commas, which decode further down splits
// again, so the two must change together. Bytes of a read are printed only when `done` is set,
// since after a failure they may still be the filler from decoding.
std::string describe(const std::vector<Message>& messages, bool done)
{
    std::string text;
    for (const Message& m : messages) {
        if (!text.empty())
            text += ",";
        bool read = (m.head.flags & I2C_M_RD) != 0;
        text += format(" %02x/%04x %s", m.head.addr, m.head.flags, read ? format("r%u", m.head.len).c_str() : "w");
        if (!read || done)
            for (uint8_t byte : m.data)
                text += format(" %02x", byte);
    }
    return text;
}

class I2cBus : public Device {
public:
    explicit I2cBus(const Board& board) : board_(board) {}

    // Works in a fixed order: decode all messages, serve them within one state update, log the
    // outcome, then copy read data out. An error at any step skips the later work except the log
    // line, so the caller's buffers stay untouched.
    int ioctl(int, unsigned long request, unsigned long arg) override
    {
        if (request != I2C_RDWR) {
            board_.log("i2c", format("ioctl 0x%08lx -> -1", request));
            return failWith(ENOTTY);
        }
        const auto* record = static_cast<const uint8_t*>(userPointer(arg));
        const auto* table = static_cast<const uint8_t*>(pointerAt(record, offsetof(i2c_rdwr_ioctl_data, msgs)));
        uint32_t count = le32(record + offsetof(i2c_rdwr_ioctl_data, nmsgs));
        std::vector<Message> messages;
        // Too many messages are refused before the table is read, so the log line then shows no
        // message at all.
        int error = count > MAX_MESSAGES ? EINVAL : 0;
        for (uint32_t i = 0; error == 0 && i < count; ++i) {
            messages.push_back(decode(table + i * sizeof(i2c_msg)));
            // The overlong message is already in the list, so the log shows its header; it carries
            // no data.
            if (messages.back().head.len > MAX_LENGTH)
                error = EINVAL;
        }
        if (error == 0)
            board_.update([&](State& state) { error = serve(state, messages); });
        std::string text = "RDWR" + describe(messages, error == 0);
        board_.log("i2c", text + (error == 0 ? format(" -> %u", count) : format(" -> -1 %s", errorName(error))));
        if (error != 0)
            return failWith(error);
        for (Message& m : messages)
            if ((m.head.flags & I2C_M_RD) != 0)
                memcpy(m.user, m.data.data(), m.data.size());
        return static_cast<int>(count);
    }

private:
    static Message decode(const uint8_t* raw)
    {
        Message m{};
        m.head.addr = le16(raw + offsetof(i2c_msg, addr));
        m.head.flags = le16(raw + offsetof(i2c_msg, flags));
        m.head.len = le16(raw + offsetof(i2c_msg, len));
        m.user = static_cast<uint8_t*>(pointerAt(raw, offsetof(i2c_msg, buf)));
        // Above the limit neither buffer is allocated nor caller memory read; the length stays in
        // the head, where ioctl checks it.
        if (m.head.len <= MAX_LENGTH) {
            if ((m.head.flags & I2C_M_RD) != 0)
                m.data.assign(m.head.len, 0xFF);  // what an undriven bus reads
            else
                m.data.assign(m.user, m.user + m.head.len);
        }
        return m;
    }

    // Messages to an address that nobody answers fail unless the sender
    // ignores the missing acknowledgement; the rest go to the gauge.
    static int serve(State& state, std::vector<Message>& messages)
    {
        if (state.flag("fail.i2c.RDWR"))
            return EIO;
        // The selector and the fault switch are looked at once, so they hold for all messages of
        // this transfer.
        bool gaugeListens = selectedI2cLine(state) == 0 && !state.flag("fail.gauge");
        std::vector<I2cMessage> toGauge;
        for (Message& m : messages) {
            // The gauge gets a copy of the head, but its buf points into this message's own data,
            // so what it reads lands where ioctl copies from. A message skipped for
            // I2C_M_IGNORE_NAK keeps its 0xFF bytes.
            m.head.buf = m.data.data();
            if (m.head.addr == GAUGE_ADDRESS && gaugeListens)
                toGauge.push_back(m.head);
            else if ((m.head.flags & I2C_M_IGNORE_NAK) == 0)
                return ENXIO;
        }
        // Reached only when no message failed above, so an unanswered message anywhere in the list
        // keeps the gauge from seeing even the earlier ones.
        return gaugeTransfer(state, toGauge.data(), toGauge.size());
    }

    const Board& board_;
};

}  // namespace

int selectedI2cLine(const State& state)
{
    int line = -1;
    for (int i = 0; i < 3; ++i) {
        if ((pioLevels(state, SELECT_OUTPUTS[i].pio) & SELECT_OUTPUTS[i].mask) == 0)
            continue;
        if (line != -1)
            return -1;
        line = i;
    }
    return line;
}

int openI2c(const Board& board, int flags, std::unique_ptr<Device>& model)
{
    return openRequestNode<I2cBus>(board, flags, model);
}

namespace {

// "13/0000 w 84 4c 02" or "13/0001 r2 00 31": address, flags, bytes.
struct LoggedPart {
    uint32_t addr = 0;
    bool read = false;
    std::vector<uint32_t> bytes;
};

// The first word holds address and flags, the second the direction, and data starts at the third.
// In "13/0001 r2 00 31" the length stays in the word "r2" and is not taken for a byte.
LoggedPart loggedPart(const std::string& text)
{
    LoggedPart part;
    std::vector<std::string> w = logWords(text);
    if (w.size() >= 2) {
        parseNumber("0x" + w[0].substr(0, w[0].find('/')), part.addr);
        part.read = w[1][0] == 'r';
    }
    for (size_t i = 2; i < w.size(); ++i) {
        uint32_t byte = 0;
        if (parseNumber("0x" + w[i], byte))
            part.bytes.push_back(byte);
    }
    return part;
}

// Walks from the last byte to the first, since the last is the most significant: e0 26 gives
// 0x26e0. Two digits are printed per byte, so leading zeros show the width of the read.
std::string littleEndian(const std::vector<uint32_t>& bytes)
{
    uint32_t value = 0;
    for (size_t i = bytes.size(); i-- > 0;)
        value = value << 8 | bytes[i];
    return format("0x%0*x", static_cast<int>(bytes.size() * 2), value);
}

// Transfers to the gauge read as its register protocol: a write of page
// (bit 7: a counted read), register and value or count, then the read.
std::string decode(const std::string& text)
{
    std::string body;
    std::string failed = logOutcome(text, body);
    if (body.rfind("RDWR ", 0) != 0)
        return text;
    std::vector<LoggedPart> parts;
    // Skips the five characters of "RDWR " and cuts at each comma; the last part has none and ends
    // the loop.
    for (std::string rest = body.substr(5); !rest.empty();) {
        size_t comma = rest.find(',');
        parts.push_back(loggedPart(rest.substr(0, comma)));
        rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
    }
    const LoggedPart& first = parts.front();
    if (first.addr != GAUGE_ADDRESS || first.read || first.bytes.size() < 2)
        return text;
    // Bit 7 marks a counted read and is no part of the page, so it is masked off: 84 4c gives 0x04
    // << 8 | 0x4c = 0x044c.
    uint32_t reg = (first.bytes[0] & 0x7F) << 8 | first.bytes[1];
    if (parts.size() == 1 && first.bytes.size() == 3)
        return format("gauge 0x%04x <- 0x%02x", reg, first.bytes[2]) + failed;
    if (parts.size() == 2 && parts[1].read) {
        // A failed read was logged without bytes, so only the register and the failure are shown.
        std::string value = parts[1].bytes.empty() ? "" : " -> " + littleEndian(parts[1].bytes);
        return format("gauge 0x%04x", reg) + value + failed;
    }
    return text;
}

constexpr const char* NODES[] = {"/dev/i2c-0"};
constexpr Fault FAULTS[] = {{"RDWR", "every combined transfer fails (EIO)"}};

}  // namespace

extern const Model i2cModel = {
    .name = "i2c",
    .help = "the first I2C bus, its lines chosen by PIO outputs; the gauge answers on line 0",
    .nodes = NODES,
    .open = openI2c,
    .faults = FAULTS,
    .decode = decode,
};

}  // namespace sim
