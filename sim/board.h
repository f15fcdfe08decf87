// SPDX-License-Identifier: MIT
// The simulated board: a directory that holds the hardware state, so that
// what one command leaves behind is seen by the next, as on hardware.
//
//   <board>/state      key=value lines: registers, pins, modes, fault switches
//   <board>/log        the traffic every device model saw, one line a request
//   <board>/lock       serialises state changes between processes
//   <board>/dev, sys, proc
//                      nodes that are plain kernel objects (files, FIFOs)
//                      stand at the same path below the board directory
//   <board>/uevent     the bound uevent listeners, one socket per port id
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace sim {

// A number as the board state and devboard take it: decimal, or hexadecimal
// after "0x", with an optional minus sign; a leading zero does not make it
// octal. False for anything else, or outside -2^31 .. 2^32-1.
bool parseNumber(const std::string& text, uint32_t& value);

// State keys and values are the lines of a text file: a key may not hold
// "=" or white space, a value may not hold a line end.
bool validKey(const std::string& key);
bool validValue(const std::string& value);

class State {
public:
    static State parse(const std::string& text);
    std::string serialize() const;

    uint32_t get(const std::string& key, uint32_t fallback = 0) const;
    std::string text(const std::string& key, const std::string& fallback = "") const;
    bool flag(const std::string& key) const { return get(key) != 0; }
    void set(const std::string& key, uint32_t value);     // decimal
    void setHex(const std::string& key, uint32_t value);  // 0x%08x
    void setText(const std::string& key, const std::string& value);
    void erase(const std::string& key);
    const std::map<std::string, std::string>& entries() const { return values_; }

private:
    std::map<std::string, std::string> values_;
};

class Board {
public:
    explicit Board(std::string dir);

    // The board of this process: the one given to use(), else $UNITCTL_BOARD,
    // else "board" in the working directory.
    static Board& current();
    static void use(const std::string& dir);

    const std::string& dir() const { return dir_; }
    std::string path(const std::string& relative) const;

    // Creates the layout with the power-on state of the board.
    bool init() const;
    // Whether init() made this directory a board; when not, missing() says so.
    bool ready() const;
    std::string missing() const;

    // A failure to lock, write or rename the state is reported on standard
    // error and leaves the state as it was: update() then returns false.
    State read() const;
    bool update(const std::function<void(State&)>& change) const;

    // Replaces a file of the board (a sysfs attribute, say) in one step;
    // reports a failure and returns false.
    bool writeFile(const std::string& relative, const std::string& text) const;

    // One line of traffic, "<device> <text>".
    void log(const std::string& device, const std::string& text) const;
    std::vector<std::string> traffic() const;
    bool clearLog() const;

private:
    std::string dir_;
};

// printf-style formatting into a std::string, for log lines.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace sim
