// SPDX-License-Identifier: MIT
// devboard verbs for the board as a whole and its board I/O driver, and the
// sections of `devboard show` about that driver.
#include "devboard/devboard.h"
#include "sim/models/keyb.h"
#include "sim/models/mirelio.h"
#include "sim/models/model.h"
#include "util/utilmirel.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace sim {

namespace {

// The attribute is a file of the board and not a state key: connected writes or removes it, and
// usbSection reads it back.
constexpr const char* GADGET = "/sys/devices/platform/at91_udc/gadget/connected";

// "gauge.ready", or "gauge" for the whole chip.
std::string faultName(const Model& model, const Fault& fault)
{
    return *fault.name == '\0' ? model.name : std::string(model.name) + "." + fault.name;
}

// Turns "fb0" into "/dev/fb0" and leaves an absolute path alone, so both spellings of a node lead
// to the same state key.
std::string nodePath(const char* name)
{
    std::string path = name;
    return path.front() == '/' ? path : "/dev/" + path;
}

// Its table entry sets makesBoard, since it has to run before there is a board.
int init(const Board& board, int argc, char**)
{
    if (argc != 1)
        return 2;
    if (!board.init())
        return 1;
    printf("board ready in %s\n", board.dir().c_str());
    return 0;
}

// All checks come before the update, so a refused key or value leaves the state untouched. A
// well-formed key is stored even if no model lists it.
int set(const Board& board, int argc, char** argv)
{
    if (argc != 3)
        return 2;
    std::string key = argv[1];
    std::string value = argv[2];
    if (!validKey(key)) {
        (void)fprintf(stderr, "devboard: bad state key \"%s\": it may not be empty or hold \"=\" or white space\n",
                      argv[1]);
        return 2;
    }
    if (!validValue(value)) {
        (void)fprintf(stderr, "devboard: bad value for %s: it may not hold a line end\n", argv[1]);
        return 2;
    }
    // Filled only to check the syntax. What is stored is the text as typed, so the schedule is
    // parsed again by whoever uses it.
    KeySchedule schedule;
    if (key == "keyb.schedule" && !parseKeySchedule(value, schedule)) {
        (void)fprintf(stderr,
                      "devboard: bad value for keyb.schedule: MS:CODE, MS:CODE* or MS:hangup, times in order, "
                      "nothing after CODE* or hangup\n");
        return 2;
    }
    return changed(board.update([&](State& state) { state.setText(key, value); }));
}

int power(const Board& board, int argc, char** argv)
{
    uint32_t word = 0;
    if (argc != 2 || !parseValue(argv[1], word))
        return 2;
    // Replaces the whole word, unlike the state= and usb= settings of the battery verb: "power
    // 0x4" also clears the charge bits.
    return changed(board.update([&](State& state) { state.setHex("mirelio.power_status", word); }));
}

int connected(const Board& board, int argc, char** argv)
{
    if (argc != 2)
        return 2;
    std::string value = argv[1];
    if (value == "none") {
        // A file that is already gone counts as success, so "connected none" can be repeated.
        if (remove(board.path(GADGET).c_str()) != 0 && errno != ENOENT) {
            (void)fprintf(stderr, "devboard: cannot remove %s: %s\n", board.path(GADGET).c_str(), strerror(errno));
            return 1;
        }
        return 0;
    }
    // Other numbers than 0 and 1 are for trying how the tools take them.
    uint32_t number = 0;
    // The number is parsed only as a check. The file gets the argument as typed plus a line end,
    // so 0x1 is written as "0x1" and not as "1".
    if (!parseValue(argv[1], number))
        return 2;
    return changed(board.writeFile(GADGET, value + "\n"));
}

// The board's nodes that can be made absent: the modelled devices and the
// plain files below /sys and /proc.
bool knownNode(const std::string& path)
{
    // rfind with position 0 can match only at the start, which makes it a prefix test. For /sys
    // and /proc the prefix is enough: whether the file exists is not looked at.
    return modelAt(path.c_str()) != nullptr || path.rfind("/sys/", 0) == 0 || path.rfind("/proc/", 0) == 0;
}

// Shared by absent and present. Absence is a key set to 1 and presence is the lack of that key, so
// bringing a node back erases the key instead of storing 0.
int presence(const Board& board, int argc, char** argv, bool absent)
{
    if (argc != 2)
        return 2;
    std::string node = nodePath(argv[1]);
    // Checked before the update, so that a mistyped name is reported and does not leave a key for
    // a node the board does not have.
    if (!knownNode(node)) {
        (void)fprintf(stderr, "devboard: no such device node: %s\n", node.c_str());
        return 2;
    }
    // Built from the full path: "absent fb0" sets "absent./dev/fb0".
    std::string key = "absent." + node;
    return changed(board.update([&](State& state) {
        if (absent)
            state.set(key, 1);
        else
            state.erase(key);
    }));
}

// Verb::run has no room for the extra flag, so each direction gets a function of the plain
// signature.
int absent(const Board& board, int argc, char** argv) { return presence(board, argc, argv, true); }
int present(const Board& board, int argc, char** argv) { return presence(board, argc, argv, false); }

int fail(const Board& board, int argc, char** argv)
{
    uint32_t on = 1;
    // Without a second argument the fault is switched on. With one, only 0 and 1 are accepted, and
    // anything else is bad usage.
    if ((argc != 2 && argc != 3) || (argc == 3 && (!parseValue(argv[2], on) || on > 1)))
        return 2;
    // An unknown name is answered with all the names the models declare, built by faultName in the
    // form this verb takes them.
    if (!knownFault(argv[1])) {
        std::string names;
        for (const Model* model : models())
            for (const Fault& fault : model->faults)
                names += " " + faultName(*model, fault);
        (void)fprintf(stderr, "devboard: unknown fault %s; faults:%s\n", argv[1], names.c_str());
        return 2;
    }
    std::string key = std::string("fail.") + argv[1];
    // A fault that is on is a key such as "fail.mirelio.DIRECTWRITE" holding 1; switching it off
    // erases the key.
    return changed(board.update([&](State& state) {
        if (on != 0)
            state.set(key, 1);
        else
            state.erase(key);
    }));
}

// The help lists below are built from the device models' descriptors.

// "NAME  help" lines, the names in one column.
std::string table(const std::vector<std::pair<std::string, std::string>>& rows)
{
    // The widest name has to be known before the first row is formatted, hence two passes. With
    // "set" and "absent" the width is 6, so "set" is padded by three spaces before the two that
    // separate the columns.
    size_t width = 0;
    for (const auto& row : rows)
        width = std::max(width, row.first.size());
    std::string text;
    // Each row begins with its line end, so the table can be appended straight to a heading and
    // the text ends without one.
    for (const auto& [name, help] : rows)
        text += format("\n  %-*s  %s", static_cast<int>(width), name.c_str(), help.c_str());
    return text;
}

std::string faultListing()
{
    std::vector<std::pair<std::string, std::string>> rows;
    for (const Model* model : models())
        for (const Fault& fault : model->faults)
            rows.emplace_back(faultName(*model, fault), fault.help);
    return "Faults, each \"fail.FAULT\" in the state (0 clears one):" + table(rows);
}

// A model with several nodes gets one row for each, with the same help. The last row stands for
// the plain files that knownNode accepts by prefix, so the two should be changed together.
std::string nodeListing()
{
    std::vector<std::pair<std::string, std::string>> rows;
    for (const Model* model : models())
        for (const char* node : model->nodes)
            rows.emplace_back(node, model->help);
    rows.emplace_back("/sys/..., /proc/...", "a plain file of the board");
    return "NODE is a path, or a name below /dev; \"absent.NODE\" in the state:" + table(rows);
}

// Keys of the board itself, beside those of its device models.
constexpr StateKey BOARD_KEYS[] = {
    {"fail.FAULT", "1: the fault is on (devboard fail)"},
    {"absent.NODE", "1: the node is absent (devboard absent)"},
    {"clock.wall", "seconds by which the board's wall clock is set from the host's"},
    {"log.poll", "1: every poll that times out is logged"},
};

// Board keys are listed as they stand, while a model's keys get its name in front: power_status of
// a model named mirelio appears as "mirelio.power_status", the form that set expects.
std::string keyListing()
{
    std::vector<std::pair<std::string, std::string>> rows;
    for (const StateKey& key : BOARD_KEYS)
        rows.emplace_back(key.name, key.help);
    for (const Model* model : models())
        for (const StateKey& key : model->keys)
            rows.emplace_back(std::string(model->name) + "." + key.name, key.help);
    return "KEY may not hold \"=\" or white space, VALUE may not hold a line end. Numbers in the\n"
           "state are decimal, or hexadecimal after 0x; upper-case parts of a key stand for a\n"
           "number or name. \"devboard show --json\" lists the keys in use. Keys:" +
           table(rows);
}

// Positional entries must follow the order of Verb's members: in init's entry nullptr is details
// and true is makesBoard. Entries with a listing name their members, which leaves those in between
// at their defaults. The listings are stored as functions, so no help table is built until one is
// called.
constexpr Verb VERBS[] = {
    {"init", "", "create the board directory in its power-on state", init, nullptr, true},
    {"show", "[--json]", "summarise the board: battery, USB, gadget, BT2, pins, watchdog, faults", showVerb,
     "--json gives the same for scripts, with the raw state under \"state\"."},
    {.name = "set", .args = "KEY VALUE", .help = "set any state key", .run = set, .listing = keyListing},
    {"power", "WORD", "set the power status word", power,
     "Bits 0-1: charge state (1 end of charge, 2 and 3 charging); bit 2: USB line in use."},
    {"connected", "0|1|N|none", "set the USB gadget's connected attribute, or remove it", connected},
    {.name = "absent",
     .args = "NODE",
     .help = "make a device node absent (a device model's, or a file below /sys or /proc)",
     .run = absent,
     .listing = nodeListing},
    {"present", "NODE", "bring an absent device node back", present},
    {.name = "fail",
     .args = "FAULT [0|1]",
     .help = "make a device request fail (e.g. mirelio.DIRECTWRITE)",
     .run = fail,
     .listing = faultListing},
    {"log", "[--raw|--clear]", "print the traffic every device saw, decoded (or as recorded, or clear it)", logVerb},
};

}  // namespace

std::span<const Verb> boardVerbs() { return VERBS; }

Section usbSection(const Board& board, const State& state)
{
    uint32_t mode = state.get("mirelio.usb_mode");
    // A mode that is neither device nor host is shown as its number, so an odd value set by hand
    // stays visible.
    std::string modeName = mode == MIREL_USB_DEVICE ? "device" : mode == MIREL_USB_HOST ? "host" : format("%u", mode);
    std::ifstream file(board.path(GADGET));
    std::string connected;
    // getline fails for a file that cannot be opened and also for an empty one, so both are shown
    // as "(no attribute)". A file holding just a line end counts as present, with empty text.
    bool present = static_cast<bool>(std::getline(file, connected));
    uint32_t number = 0;
    // The JSON value has three forms: null without an attribute, a number if the line parses as
    // one, else the line as a string. A script can thus tell a missing attribute from 0.
    Json value = !present ? Json(nullptr) : parseNumber(connected, number) ? Json(number) : Json(connected);
    return {"usb",
            "USB",
            {
                textField("line mode", modeName, "line_mode"),
                flagField("port power", state.get(format("mirelio.module.%u.power", USB_PORT_MODULE)) != 0, "on", "off",
                          "port_power"),
                {"gadget connected", present ? connected : "(no attribute)", "gadget_connected", value},
                numberField("charger mask", format("0x%02x", state.get("mirelio.charger")), "charger_mask",
                            state.get("mirelio.charger")),
            }};
}

Section pinSection(const Board& /*board*/, const State& state)
{
    // Each name serves as both the label and the JSON key of its field, so renaming one changes
    // what scripts read.
    const std::pair<const char*, uint32_t> controllers[] = {
        {"PIOA", PIOA_BASE}, {"PIOB", PIOB_BASE}, {"PIOC", PIOC_BASE}, {"PIOD", PIOD_BASE}};
    Section section{"pio", "PIO levels", {}};
    for (auto [name, base] : controllers) {
        uint32_t levels = pioLevels(state, base);
        section.fields.push_back(numberField(name, format("0x%08x", levels), name, levels));
    }
    return section;
}

// Prints the message itself, so the verbs, in other files too, need only return their status.
// Callers must not use value after a false return.
bool parseValue(const char* text, uint32_t& value)
{
    if (parseNumber(text, value))
        return true;
    (void)fprintf(stderr, "devboard: not a number: %s\n", text);
    return false;
}

}  // namespace sim
