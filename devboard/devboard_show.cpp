// SPDX-License-Identifier: MIT
// devboard show: the board summarised for a person, or as JSON for a script.
#include "devboard/devboard.h"
#include "sim/models/mirelio.h"
#include "util/utilmirel.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace sim {

namespace {

// Gathers the board's condition into sections, one builder for each topic, and prints them as text
// or JSON. The builders share a single State read at the start, so the sections describe the same
// moment; only the USB section also reads a file below the board's directory. Fields carry a text
// for people and a separate JSON value, which is why numbers are often formatted twice. The JSON
// output also gets the raw state entries.
constexpr const char* GADGET = "/sys/devices/platform/at91_udc/gadget/connected";

Section usbSection(const Board& board, const State& state)
{
    uint32_t mode = state.get("mirelio.usb_mode");
    // A mode that is neither device nor host is shown as its number instead of being hidden.
    std::string modeName = mode == MIREL_USB_DEVICE ? "device" : mode == MIREL_USB_HOST ? "host" : format("%u", mode);
    std::ifstream file(board.path(GADGET));
    std::string connected;
    // Reading a line fails both when the file can't be opened and when it is empty, so both cases
    // count as no attribute.
    bool present = static_cast<bool>(std::getline(file, connected));
    uint32_t number = 0;
    // Three outcomes: null without the attribute, a bare number when the line parses as one ("1"
    // gives 1), and otherwise the line as a JSON string, so that odd content still yields valid
    // JSON.
    std::string json = !present                         ? "null"
                       : parseNumber(connected, number) ? format("%u", number)
                                                        : jsonString(connected);
    return {"usb",
            "USB",
            {
                textField("line mode", modeName, "line_mode"),
                flagField("port power", state.get(format("mirelio.module.%u.power", USB_PORT_MODULE)) != 0, "on", "off",
                          "port_power"),
                {"gadget connected", present ? connected : "(no attribute)", "gadget_connected", json},
                numberField("charger mask", format("0x%02x", state.get("mirelio.charger")), "charger_mask",
                            state.get("mirelio.charger")),
            }};
}

Section pinSection(const State& state)
{
    const std::pair<const char*, uint32_t> controllers[] = {
        {"PIOA", PIOA_BASE}, {"PIOB", PIOB_BASE}, {"PIOC", PIOC_BASE}, {"PIOD", PIOD_BASE}};
    Section section{"pio", "PIO levels", {}};
    for (auto [name, base] : controllers) {
        uint32_t levels = pioLevels(state, base);
        // The controller's name serves as both label and key. A level word of 0x10 reads
        // "0x00000010" in the text, while the field's number is 16.
        section.fields.push_back(numberField(name, format("0x%08x", levels), name, levels));
    }
    return section;
}

Section watchdogSection(const State& state)
{
    uint32_t kicks = state.get("watchdog.kicks");
    uint32_t opens = state.get("watchdog.opens");
    return {"watchdog",
            "watchdog",
            {numberField("kicks", format("%u", kicks), "kicks", kicks),
             numberField("opens", format("%u", opens), "opens", opens)}};
}

// The fault switches that are on, and the nodes made absent.
Section faultSection(const State& state)
{
    std::vector<std::string> failing;
    std::vector<std::string> absent;
    for (const auto& [key, value] : state.entries()) {
        // Having the key isn't enough here: the switch must also be on, so one that is present but
        // off is left out. The substr offsets are the lengths of the prefixes, 5 for "fail." and 7
        // for "absent.".
        if (key.rfind("fail.", 0) == 0 && state.flag(key))
            failing.push_back(key.substr(5));
        else if (key.rfind("absent.", 0) == 0 && state.flag(key))
            absent.push_back(key.substr(7));
    }
    // The word "none" is for the text only; jsonList is given the vector itself.
    auto joined = [](const std::vector<std::string>& items) {
        std::string text;
        for (const std::string& item : items)
            text += (text.empty() ? "" : ", ") + item;
        return text.empty() ? std::string("none") : text;
    };
    return {"faults",
            "faults",
            {{"failing", joined(failing), "failing", jsonList(failing)},
             {"absent", joined(absent), "absent", jsonList(absent)}}};
}

std::string rawState(const State& state)
{
    // Builds a named member without enclosing braces, to be placed inside the object that
    // printJson writes. With no entries it is "state": {}.
    std::string text = "\"state\": {";
    // The text ends in an opening brace only before the first entry, so this test puts commas
    // between entries and none at the front.
    for (const auto& [key, value] : state.entries())
        text += (text.back() == '{' ? "" : ", ") + jsonString(key) + ": " + jsonString(value);
    return text + "}";
}

}  // namespace

int showVerb(const Board& board, int argc, char** argv)
{
    bool json = argc == 2 && std::string(argv[1]) == "--json";
    // A single argument must be --json; anything else is refused before the board is read.
    if (argc > 2 || (argc == 2 && !json))
        return 2;
    State state = board.read();
    std::vector<Section> sections = {
        {"board", "board", {textField("directory", board.dir(), "directory")}},
        batterySection(state),
        usbSection(board, state),
        bt2Section(state),
        pinSection(state),
        watchdogSection(state),
        faultSection(state),
    };
    if (json)
        printJson(sections, rawState(state));
    else
        printSections(sections);
    return 0;
}

}  // namespace sim
