// SPDX-License-Identifier: MIT
// devboard verbs for the board as a whole and its board I/O driver.
#include "devboard/devboard.h"
#include "sim/device.h"
#include "sim/faults.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace sim {

namespace {

constexpr const char* GADGET = "/sys/devices/platform/at91_udc/gadget/connected";

std::string nodePath(const char* name)
{
    std::string path = name;
    return path.front() == '/' ? path : "/dev/" + path;
}

int init(const Board& board, int argc, char**)
{
    if (argc != 1)
        return 2;
    if (!board.init())
        return 1;
    printf("board ready in %s\n", board.dir().c_str());
    return 0;
}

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
    return changed(board.update([&](State& state) { state.setText(key, value); }));
}

int power(const Board& board, int argc, char** argv)
{
    uint32_t word = 0;
    if (argc != 2 || !parseValue(argv[1], word))
        return 2;
    return changed(board.update([&](State& state) { state.setHex("power_status", word); }));
}

int connected(const Board& board, int argc, char** argv)
{
    if (argc != 2)
        return 2;
    std::string value = argv[1];
    if (value == "none") {
        if (remove(board.path(GADGET).c_str()) != 0 && errno != ENOENT) {
            (void)fprintf(stderr, "devboard: cannot remove %s: %s\n", board.path(GADGET).c_str(), strerror(errno));
            return 1;
        }
        return 0;
    }
    // Other numbers than 0 and 1 are for trying how the tools take them.
    uint32_t number = 0;
    if (!parseValue(argv[1], number))
        return 2;
    return changed(board.writeFile(GADGET, value + "\n"));
}

// The board's nodes that can be made absent: the modelled devices and the
// plain files below /sys and /proc.
bool knownNode(const std::string& path)
{
    return findNode(path.c_str()) != nullptr || path.rfind("/sys/", 0) == 0 || path.rfind("/proc/", 0) == 0;
}

int presence(const Board& board, int argc, char** argv, bool absent)
{
    if (argc != 2)
        return 2;
    std::string node = nodePath(argv[1]);
    if (!knownNode(node)) {
        (void)fprintf(stderr, "devboard: no such device node: %s\n", node.c_str());
        return 2;
    }
    std::string key = "absent." + node;
    return changed(board.update([&](State& state) {
        if (absent)
            state.set(key, 1);
        else
            state.erase(key);
    }));
}

int absent(const Board& board, int argc, char** argv) { return presence(board, argc, argv, true); }
int present(const Board& board, int argc, char** argv) { return presence(board, argc, argv, false); }

int fail(const Board& board, int argc, char** argv)
{
    uint32_t on = 1;
    if ((argc != 2 && argc != 3) || (argc == 3 && (!parseValue(argv[2], on) || on > 1)))
        return 2;
    if (!knownFault(argv[1])) {
        std::string names;
        for (const std::string& name : faultNames())
            names += " " + name;
        (void)fprintf(stderr, "devboard: unknown fault %s; faults:%s\n", argv[1], names.c_str());
        return 2;
    }
    std::string key = std::string("fail.") + argv[1];
    return changed(board.update([&](State& state) {
        if (on != 0)
            state.set(key, 1);
        else
            state.erase(key);
    }));
}

constexpr const char* FAIL_DETAILS =
    "Faults: mirelio.REQUEST for a board I/O request, named as the log names it (DIRECTWRITE,\n"
    "USBMODE, POWERSTATUS, ...); watchdog.KEEPALIVE, watchdog.SETTIMEOUT, watchdog.SETOPTIONS;\n"
    "i2c.RDWR, every transfer; gauge, a gauge that acknowledges nothing;\n"
    "gauge.ready, a gauge that never reports ready; gauge.RRRR, one register not acknowledged\n"
    "(four lower-case hex digits, e.g. gauge.047a); fb.FSCREENINFO, fb.VSCREENINFO, fb.mmap;\n"
    "uevent.SOCKET, uevent.BIND, uevent.RECV (ENOBUFS, or the errno in the state key\n"
    "uevent.recv_error), uevent.RCVBUFFORCE. 0 clears the fault.";

constexpr const char* SET_DETAILS =
    "KEY may not hold \"=\" or white space, VALUE may not hold a line end. Numbers in the\n"
    "state are decimal, or hexadecimal after 0x. \"devboard show --json\" lists the keys in use.";

constexpr Verb VERBS[] = {
    {"init", "", "create the board directory in its power-on state", init, nullptr, true},
    {"show", "[--json]", "summarise the board: battery, USB, gadget, BT2, pins, watchdog, faults", showVerb,
     "--json gives the same for scripts, with the raw state under \"state\"."},
    {"set", "KEY VALUE", "set any state key", set, SET_DETAILS},
    {"power", "WORD", "set the power status word", power,
     "Bits 0-1: charge state (1 end of charge, 2 and 3 charging); bit 2: USB line in use."},
    {"connected", "0|1|N|none", "set the USB gadget's connected attribute, or remove it", connected},
    {"absent", "NODE", "make a device node absent (mirelio, watchdog, i2c-0, fb0, keyb, ttyAT2, /sys/...)", absent},
    {"present", "NODE", "bring an absent device node back", present},
    {"fail", "FAULT [0|1]", "make a device request fail (e.g. mirelio.DIRECTWRITE)", fail, FAIL_DETAILS},
    {"log", "[--raw|--clear]", "print the traffic every device saw, decoded (or as recorded, or clear it)", logVerb},
};

}  // namespace

std::span<const Verb> boardVerbs() { return VERBS; }

bool parseValue(const char* text, uint32_t& value)
{
    if (parseNumber(text, value))
        return true;
    (void)fprintf(stderr, "devboard: not a number: %s\n", text);
    return false;
}

}  // namespace sim
