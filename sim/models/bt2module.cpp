// SPDX-License-Identifier: MIT
#include "sim/models/bt2module.h"

#include "sim/models/mirelio.h"
#include "util/utilmirel.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace sim {

namespace {

// Plays the module's side of the serial protocol, with its settings and mode held in the board
// state between calls. bt2FrameLength tells where a frame ends in the received bytes. bt2Answer
// then loads the settings, picks the answer by mode and opcode, stores the settings again and last
// of all distorts the reply as the fault switches ask. The wake-up request depends on PIO3, which
// bt2FollowPins lowers, so that has to run between raising PIO2 and sending the request.
constexpr uint32_t PIO2_BIT = 0x20000000;
constexpr uint32_t PIO3_BIT = 0x10;

// The host-mode request as it travels on the line.
const Bytes WAKE_UP = {0x99, 0x10, 0xAA, 0x27, 0x39, 0xED};
constexpr uint8_t WAKE_OPCODE = 0x01;
constexpr uint8_t RUN_OPCODE = 0x50;

constexpr uint8_t STATUS_OK = 0x01;
constexpr uint8_t STATUS_UNKNOWN = 0x02;
constexpr uint8_t STATUS_BAD_VALUE = 0x03;

constexpr size_t NAME_MAX_BYTES = 32;
constexpr size_t DATA_MAX_BYTES = 62;
// Exclusive bound: request 0x15 takes codes 1 to 14.
constexpr uint8_t SPEED_CODES = 15;

// Tells a switch that is not set, absent or empty, from one set to 0: bt2.fault.short=0 is a real
// order to cut the reply to nothing.
std::optional<uint32_t> optionalValue(const State& state, const std::string& key)
{
    if (state.entries().count(key) == 0 || state.text(key).empty())
        return std::nullopt;
    return state.get(key);
}

Bytes text(const char* chars) { return Bytes(chars, chars + strlen(chars)); }

// The fallback stands in for an absent key alone; a key that is present with empty text gives no
// bytes.
Bytes bytesOr(const State& state, const std::string& key, const Bytes& fallback)
{
    return state.entries().count(key) != 0 ? unpackHex(state.text(key)) : fallback;
}

// Big-endian: 08 00 reads as 0x0800. The caller must have checked that two bytes exist at `at`.
uint16_t word(const Bytes& bytes, size_t at) { return static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]); }

void putWord(Bytes& bytes, uint16_t value)
{
    bytes.push_back(static_cast<uint8_t>(value >> 8));
    bytes.push_back(static_cast<uint8_t>(value));
}

Bytes head(uint8_t opcode, uint8_t status) { return {opcode, 0x01, status}; }

// The length byte counts the status as well as the data, so 7 bytes of name are announced as 8.
// Being one byte, it has room for at most 254 bytes of data.
Bytes withData(uint8_t opcode, const Bytes& data)
{
    Bytes reply(3 + data.size());
    reply[0] = opcode;
    reply[1] = static_cast<uint8_t>(1 + data.size());
    reply[2] = STATUS_OK;
    std::copy(data.begin(), data.end(), reply.begin() + 3);
    return reply;
}

bool pio2High(const State& state) { return (state.get(pioOutKey(PIOB_BASE)) & PIO2_BIT) != 0; }
bool pio3High(const State& state) { return (pioLevels(state, PIOC_BASE) & PIO3_BIT) != 0; }

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isWakeUp(const Bytes& frame) { return frame == WAKE_UP; }

// Requests of host mode. Each checks its payload size; `payload` follows
// the opcode and length bytes.
Bytes hostRequest(Bt2Settings& settings, uint8_t opcode, const Bytes& payload)
{
    auto expect = [&](size_t size) { return payload.size() == size; };
    // A case that dislikes its payload breaks out to the shared status 3 reply at the end. The
    // setters assign after their checks, so a refused request leaves the settings as they were.
    switch (opcode) {
        case 0x14:
            if (!expect(0))
                break;
            // The speed code alone comes from the settings; the other four bytes are fixed,
            // whatever 0x15 was sent.
            return withData(0x14, {settings.speedCode, 0x01, 0x00, 0x08, 0x01});
        case 0x15:
            if (!expect(5) || payload[0] == 0 || payload[0] >= SPEED_CODES)
                break;
            settings.speedCode = payload[0];
            return head(0x15, STATUS_OK);
        case 0x1C:
            if (!expect(0))
                break;
            return withData(0x1C, settings.name);
        case 0x1D:
            // No minimum here: an empty payload is accepted and empties the name. 32 bytes pass,
            // 33 get status 3.
            if (payload.size() > NAME_MAX_BYTES)
                break;
            settings.name = payload;
            return head(0x1D, STATUS_OK);
        case 0x41:
            if (!expect(0))
                break;
            // The article comes from the state, which may hold a longer text; the reply is cut,
            // the stored value is not.
            return withData(0x41, Bytes(settings.article.begin(),
                                        settings.article.begin() +
                                            static_cast<long>(std::min(settings.article.size(), DATA_MAX_BYTES))));
        case 0x42:
            if (!expect(0))
                break;
            return withData(0x42, settings.mac);
        case 0xC1:
            if (!expect(1) || (payload[0] != 1 && payload[0] != 2))
                break;
            settings.dataMode = payload[0];
            return head(0xC1, STATUS_OK);
        case 0xC3:
            if (!expect(2))
                break;
            settings.linkTimeout = word(payload, 0);
            return head(0xC3, STATUS_OK);
        case 0xC5:
        case 0xC7: {
            if (!expect(4))
                break;
            // Both scans share one layout, interval then window: C5 04 08 00 00 11 sets the
            // inquiry interval to 0x0800 and its window to 0x0011.
            bool inquiry = opcode == 0xC5;
            (inquiry ? settings.inquiryInterval : settings.pageInterval) = word(payload, 0);
            (inquiry ? settings.inquiryWindow : settings.pageWindow) = word(payload, 2);
            return head(opcode, STATUS_OK);
        }
        case 0xD2:
        case 0xD3: {
            if (!expect(opcode == 0xD2 ? 0 : 2))
                break;
            // Out-of-range power is clamped, not refused: FF C4 is -60 and becomes -30. The reply
            // carries the value kept, which is how the host learns of it.
            if (opcode == 0xD3)
                settings.power = std::clamp(static_cast<int16_t>(word(payload, 0)), BT2_POWER_MIN, BT2_POWER_MAX);
            Bytes reply = {opcode, 0x03, STATUS_OK};
            putWord(reply, static_cast<uint16_t>(settings.power));
            return reply;
        }
        case 0x03:  // disconnect: there is no link to drop
            if (!expect(1))
                break;
            return head(0x03, STATUS_OK);
        default:
            return head(opcode, STATUS_UNKNOWN);
    }
    return head(opcode, STATUS_BAD_VALUE);
}

// The module's own answer, faults aside.
Bt2Answer moduleAnswer(State& state, const Bytes& frame)
{
    // A working copy: the early returns below leave the state untouched.
    Bt2Settings settings = bt2Settings(state);
    Bt2Answer answer{true, {}, 0, ""};
    // Tested before the opcodes, because in host mode its first byte would otherwise be answered
    // as an unknown opcode. The pin condition holds in host mode too.
    if (isWakeUp(frame)) {
        if (!pio2High(state) || pio3High(state))
            return {false, {}, 0, "not ready for host mode"};
        settings.hostMode = true;
        answer.reply = head(WAKE_OPCODE, STATUS_OK);
    } else if (frame[0] == RUN_OPCODE) {
        settings.hostMode = false;
        answer.reply = head(RUN_OPCODE, STATUS_OK);
    } else if (!settings.hostMode) {
        return {false, {}, 0, "run mode"};
    } else {
        // Drops the opcode and length bytes, so a frame needs at least two bytes, which
        // bt2FrameLength ensures for the frames it measures.
        answer.reply = hostRequest(settings, frame[0], Bytes(frame.begin() + 2, frame.end()));
    }
    // Writes back the whole set, so after the first answered frame the defaults stand in the state
    // as explicit values.
    storeBt2Settings(state, settings);
    return answer;
}

void applyFaults(const State& state, Bt2Answer& answer)
{
    // Silence overrides the other faults. The request has already taken effect by now: a mode
    // change sticks even though the host hears nothing.
    if (state.flag("bt2.fault.silent")) {
        answer = {false, {}, 0, "silent"};
        return;
    }
    Bytes& reply = answer.reply;
    if (auto opcode = optionalValue(state, "bt2.fault.opcode"))
        reply[0] = static_cast<uint8_t>(*opcode);
    if (auto length = optionalValue(state, "bt2.fault.length"); length && reply.size() > 1)
        reply[1] = static_cast<uint8_t>(*length);
    if (auto status = optionalValue(state, "bt2.fault.status"); status && reply.size() > 2)
        reply[2] = static_cast<uint8_t>(*status);
    // The cut comes last, so that the bytes above are replaced in a full reply. With 0 the reply
    // is empty, yet `replies` stays true.
    if (auto cut = optionalValue(state, "bt2.fault.short"); cut && *cut < reply.size())
        reply.resize(*cut);
    answer.delayMs = state.get("bt2.fault.slow");
}

}  // namespace

Bt2Settings bt2Settings(const State& state)
{
    Bt2Settings s{};
    s.name = bytesOr(state, "bt2.name", text("BT2-SIM"));
    s.mac = bytesOr(state, "bt2.mac", {0x02, 0x42, 0x54, 0x32, 0x00, 0x01});
    s.article = bytesOr(state, "bt2.article", text("BT2 simulated module"));
    s.power = static_cast<int16_t>(state.get("bt2.power", 4));
    s.speedCode = static_cast<uint8_t>(state.get("bt2.speed", 5));
    s.linkTimeout = static_cast<uint16_t>(state.get("bt2.link_timeout", 0x7D00));
    s.pageInterval = static_cast<uint16_t>(state.get("bt2.page_scan.interval", 0x0800));
    s.pageWindow = static_cast<uint16_t>(state.get("bt2.page_scan.window", 0x0012));
    s.inquiryInterval = static_cast<uint16_t>(state.get("bt2.inquiry_scan.interval", 0x1000));
    s.inquiryWindow = static_cast<uint16_t>(state.get("bt2.inquiry_scan.window", 0x0012));
    s.dataMode = static_cast<uint8_t>(state.get("bt2.data_mode", 1));
    // Exactly "host" means host mode; other text counts as run mode.
    s.hostMode = state.text("bt2.mode") == "host";
    return s;
}

// Must use the same keys as bt2Settings. A field missing from either side would be lost between
// two frames, since each frame starts from the state again.
void storeBt2Settings(State& state, const Bt2Settings& s)
{
    state.setText("bt2.name", packHex(s.name));
    state.setText("bt2.mac", packHex(s.mac));
    state.setText("bt2.article", packHex(s.article));
    state.setText("bt2.power", std::to_string(s.power));
    state.set("bt2.speed", s.speedCode);
    state.set("bt2.link_timeout", s.linkTimeout);
    state.set("bt2.page_scan.interval", s.pageInterval);
    state.set("bt2.page_scan.window", s.pageWindow);
    state.set("bt2.inquiry_scan.interval", s.inquiryInterval);
    state.set("bt2.inquiry_scan.window", s.inquiryWindow);
    state.set("bt2.data_mode", s.dataMode);
    state.setText("bt2.mode", s.hostMode ? "host" : "run");
}

size_t bt2FrameLength(const Bytes& input)
{
    // The wake-up request has no length byte; read as a frame, its 0x10 would announce 18 bytes.
    // It is therefore matched first, and a partial match such as 99 10 AA waits for more input. 99
    // 10 00 no longer matches and is measured as an ordinary frame.
    auto [mismatch, wakeEnd] = std::mismatch(input.begin(), input.end(), WAKE_UP.begin(), WAKE_UP.end());
    if (wakeEnd == WAKE_UP.end())
        return WAKE_UP.size();
    if (mismatch == input.end() && !input.empty())
        return 0;  // may still become the wake-up request
    if (input.size() < 2)
        return 0;
    // The length byte excludes itself and the opcode: C5 04 makes a frame of 2 + 4 = 6 bytes.
    size_t length = 2 + input[1];
    return input.size() >= length ? length : 0;
}

Bt2Answer bt2Answer(State& state, const Bytes& frame)
{
    Bt2Answer answer = moduleAnswer(state, frame);
    // For bt2.fault.only the wake-up goes by the opcode of its reply, not by its first byte on the
    // line.
    uint8_t opcode = isWakeUp(frame) ? WAKE_OPCODE : frame[0];
    auto only = optionalValue(state, "bt2.fault.only");
    // An answer without a reply is left alone: it has no bytes to alter, and its note must
    // survive.
    if (answer.replies && (!only || *only == opcode))
        applyFaults(state, answer);
    return answer;
}

void bt2FollowPins(State& state)
{
    // The fault holds PIO3 high even with PIO2 raised. Just this one bit is changed below; the
    // other inputs of the port keep their values.
    bool high = !pio2High(state) || state.flag("bt2.fault.pio3_high");
    uint32_t in = state.get(pioInKey(PIOC_BASE));
    state.setHex(pioInKey(PIOC_BASE), high ? in | PIO3_BIT : in & ~PIO3_BIT);
}

std::string hexBytes(const Bytes& bytes)
{
    std::string text;
    for (uint8_t byte : bytes)
        text += format(text.empty() ? "%02X" : " %02X", byte);
    return text;
}

std::string packHex(const Bytes& bytes)
{
    std::string text;
    for (uint8_t byte : bytes)
        text += format("%02x", byte);
    return text;
}

Bytes unpackHex(const std::string& text)
{
    Bytes bytes;
    // Works on whole pairs, so an odd last digit is dropped: "0a1" gives the single byte 0x0a.
    for (size_t at = 0; at + 1 < text.size(); at += 2) {
        int high = hexDigit(text[at]);
        int low = hexDigit(text[at + 1]);
        if (high < 0 || low < 0)
            break;  // a hand-edited value ends at its first stray character
        bytes.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return bytes;
}

}  // namespace sim
