// SPDX-License-Identifier: MIT
// devboard verbs for the BT2 Bluetooth module: its settings, the frames it
// exchanged, and the faults that make it misbehave.
#include "devboard/devboard.h"
#include "sim/models/bt2module.h"
#include "sim/models/mirelio.h"
#include "sim/models/model.h"
#include "unitctl/bluetooth/btconfig.h"
#include "util/utilmirel.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace sim {

namespace {

// Printable ASCII passes through. The quote, the backslash and every other byte become \x and two
// hex digits, so the bytes 41 22 0A show as "A\x22\x0a" and the closing quote stays unambiguous.
std::string quoted(const Bytes& bytes)
{
    std::string text = "\"";
    for (uint8_t byte : bytes)
        text += byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\' ? std::string(1, static_cast<char>(byte))
                                                                           : format("\\x%02x", byte);
    return text + "\"";
}

std::string macText(const Bytes& mac)
{
    std::string text;
    // The text is still empty only at the first byte, which therefore gets no colon. An empty
    // address gives an empty text.
    for (uint8_t byte : mac)
        text += format(text.empty() ? "%02x" : ":%02x", byte);
    return text;
}

// A slot is 10/16 ms, worked out in whole numbers and rounded down: 2048 slots give 20480 / 16 =
// 1280 ms, 18 slots give 11 ms and a single slot shows as 0 ms.
std::string slots(uint16_t count) { return format("%u slots (%u ms)", count, count * 10u / 16u); }

// A scan's timing: interval and window in slots of 0.625 ms.
Field scanField(const std::string& label, const std::string& key, uint16_t interval, uint16_t window)
{
    return {label, "interval " + slots(interval) + ", window " + slots(window), key,
            Json{{"interval_slots", interval}, {"window_slots", window}}};
}

std::string speedText(uint8_t code)
{
    // The check must come before the table is indexed, because bt2set stores any code up to 255.
    if (code < BT2_SPEED_CODES)
        return format("code %u (%d bauds)", code, _baud_table[code]);
    return format("code %u (no such speed)", code);
}

int show(const Board& board, int argc, char**)
{
    if (argc != 1)
        return 2;
    printFields(bt2Section(board, board.read()).fields, "");
    return 0;
}

bool parseMac(const char* text, Bytes& mac)
{
    unsigned b[6];
    char end = 0;
    // The final %c catches trailing text: six pairs alone convert 6 items, "00:11:22:33:44:55x"
    // converts 7 and a shorter address fewer, so both of those are refused with mac untouched.
    if (sscanf(text, "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &end) != 6)
        return false;
    mac.assign(b, b + 6);
    return true;
}

bool parseWord(const char* text, uint16_t& value)
{
    // Parsed at 32 bits first, so that 65536 is refused instead of wrapping to 0.
    uint32_t parsed = 0;
    if (!parseValue(text, parsed) || parsed > 0xFFFF)
        return false;
    value = static_cast<uint16_t>(parsed);
    return true;
}

// One setting from the command line; false on a malformed value.
bool applySetting(Bt2Settings& s, const std::string& what, int values, char** value)
{
    uint32_t number = 0;
    // A known setting with the wrong number of values, or a value out of range, falls through to
    // the last else. The text limits count bytes, and no terminator is stored. Power keeps the low
    // 16 bits as a signed number, so 65526 becomes -10. The two scan settings can fail after the
    // interval is already assigned, so the caller must discard s when this returns false.
    if (what == "name" && values == 1 && strlen(value[0]) <= 32)
        s.name.assign(value[0], value[0] + strlen(value[0]));
    else if (what == "article" && values == 1 && strlen(value[0]) <= 62)
        s.article.assign(value[0], value[0] + strlen(value[0]));
    else if (what == "mac" && values == 1)
        return parseMac(value[0], s.mac);
    else if (what == "power" && values == 1 && parseValue(value[0], number))
        s.power = static_cast<int16_t>(number);
    else if (what == "speed" && values == 1 && parseValue(value[0], number) && number <= 0xFF)
        s.speedCode = static_cast<uint8_t>(number);
    else if (what == "linktout" && values == 1)
        return parseWord(value[0], s.linkTimeout);
    else if (what == "pagescan" && values == 2)
        return parseWord(value[0], s.pageInterval) && parseWord(value[1], s.pageWindow);
    else if (what == "inqscan" && values == 2)
        return parseWord(value[0], s.inquiryInterval) && parseWord(value[1], s.inquiryWindow);
    else if (what == "datamode" && values == 1 && parseValue(value[0], number) && (number == 1 || number == 2))
        s.dataMode = static_cast<uint8_t>(number);
    else if (what == "mode" && values == 1 && (strcmp(value[0], "run") == 0 || strcmp(value[0], "host") == 0))
        s.hostMode = strcmp(value[0], "host") == 0;
    else
        return false;
    return true;
}

int set(const Board& board, int argc, char** argv)
{
    if (argc < 3)
        return 2;
    // Starts true so that only a refused value leads to the usage status; otherwise the result of
    // the update decides.
    bool good = true;
    // The settings are read, changed and stored within one update. A refused value skips the
    // store, which also drops a half-applied pair.
    bool written = board.update([&](State& state) {
        Bt2Settings s = bt2Settings(state);
        good = applySetting(s, argv[1], argc - 2, argv + 2);
        if (good)
            storeBt2Settings(state, s);
    });
    return !good ? 2 : changed(written);
}

// The module's faults are its state keys "fault.NAME".
constexpr const char* FAULT_PREFIX = "fault.";

// The model lists its keys without the "bt2." that they carry in the state: "silent" becomes
// "bt2.fault.silent".
std::string faultKey(const std::string& name) { return std::string("bt2.") + FAULT_PREFIX + name; }

std::vector<std::string> bt2Faults()
{
    std::vector<std::string> names;
    // Keys that do not begin with the prefix are ordinary state and are skipped; "fault.silent"
    // yields "silent". The lookup result is used unchecked, so a model named "bt2" must exist.
    for (const StateKey& key : findModel("bt2")->keys)
        if (std::string(key.name).rfind(FAULT_PREFIX, 0) == 0)
            names.emplace_back(key.name + strlen(FAULT_PREFIX));
    return names;
}

bool knownBt2Fault(const char* name)
{
    std::vector<std::string> names = bt2Faults();
    return std::find(names.begin(), names.end(), name) != names.end();
}

int fault(const Board& board, int argc, char** argv)
{
    bool clear = argc == 2 && strcmp(argv[1], "clear") == 0;
    bool off = argc == 3 && strcmp(argv[2], "off") == 0;
    uint32_t value = 1;
    // The count is tested before argv[1] is looked up. "off" needs a known fault name too, and a
    // value is parsed here only to validate it.
    if (!clear &&
        (argc < 2 || argc > 3 || !knownBt2Fault(argv[1]) || (argc == 3 && !off && !parseValue(argv[2], value))))
        return 2;
    return changed(board.update([&](State& state) {
        if (clear) {
            // Erases just the fault keys, so the module's settings survive a clear.
            for (const std::string& name : bt2Faults())
                state.erase(faultKey(name));
        } else if (off) {
            state.erase(faultKey(argv[1]));
        } else {
            // The value is stored as typed, not as the parsed number; without one the fault is set
            // to "1".
            state.setText(faultKey(argv[1]), argc == 3 ? argv[2] : "1");
        }
        // Must come last, so that it sees the faults as just changed, and inside the update, so
        // that it works on the same state.
        bt2FollowPins(state);
    }));
}

int frames(const Board& board, int argc, char**)
{
    if (argc != 1)
        return 2;
    for (const std::string& line : board.traffic())
        if (line.rfind("bt2 ", 0) == 0)
            puts(line.c_str() + 4);
    return 0;
}

constexpr Verb VERBS[] = {
    {"bt2", "", "show the BT2 module's settings, mode, pins and faults", show},
    {"bt2set", "SETTING VALUE...",
     "set name|article TEXT, mac XX:..:XX, power DBM, speed CODE, linktout SLOTS, pagescan|inqscan INTERVAL WINDOW, "
     "datamode 1|2, mode run|host",
     set},
    {"bt2fault", "FAULT [VALUE|off] | clear",
     "make the BT2 module misbehave: silent, slow MS, short N, opcode X, status X, length X, pio3_high, only OPCODE",
     fault},
    {"bt2log", "", "print the frames exchanged with the BT2 module", frames},
};

}  // namespace

// The span refers to the static table, so it stays valid after the return.
std::span<const Verb> bt2Verbs() { return VERBS; }

Section bt2Section(const Board& /*board*/, const State& state)
{
    Bt2Settings s = bt2Settings(state);
    auto pin = [](bool high) { return high ? "high" : "low"; };
    std::vector<std::string> faults;
    for (const std::string& fault : bt2Faults()) {
        std::string key = faultKey(fault);
        // A fault counts as set when its key is present, whatever its value: a stored "0" is still
        // listed, as "silent=0".
        if (state.entries().count(key) != 0)
            faults.push_back(fault + "=" + state.text(key));
    }
    std::string faultText;
    for (const std::string& fault : faults)
        faultText += (faultText.empty() ? "" : " ") + fault;
    // PIO2 is read from bit 29 of PIOB and PIO3 from bit 4 of PIOC.
    bool pio2 = (pioLevels(state, PIOB_BASE) & 0x20000000) != 0;
    bool pio3 = (pioLevels(state, PIOC_BASE) & 0x10) != 0;
    // Each row pairs a text for a person with a value for JSON: the name is escaped in one and raw
    // in the other, and the faults are a joined line in one and a list in the other.
    return {"bt2",
            "BT2 module",
            {
                {"name", quoted(s.name), "name", std::string(s.name.begin(), s.name.end())},
                textField("mac", macText(s.mac), "mac"),
                {"article", quoted(s.article), "article", std::string(s.article.begin(), s.article.end())},
                numberField("power", format("%d dBm", s.power), "power_dbm", s.power),
                numberField("speed", speedText(s.speedCode), "speed_code", s.speedCode),
                numberField("link timeout", slots(s.linkTimeout), "link_timeout_slots", s.linkTimeout),
                scanField("page scan", "page_scan", s.pageInterval, s.pageWindow),
                scanField("inquiry scan", "inquiry_scan", s.inquiryInterval, s.inquiryWindow),
                textField("data mode", s.dataMode == 2 ? "latency" : "throughput", "data_mode"),
                textField("mode", s.hostMode ? "host" : "run", "mode"),
                textField("PIO2", pin(pio2), "pio2"),
                textField("PIO3", pin(pio3), "pio3"),
                {"faults", faults.empty() ? "none" : faultText, "faults", faults},
            }};
}

}  // namespace sim
