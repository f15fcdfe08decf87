// SPDX-License-Identifier: MIT
// devboard log: the recorded traffic, decoded for a person: board I/O
// requests by name and register, I2C transfers by gauge register, BT2 frames
// by opcode. --raw gives the lines as the models recorded them.
#include "devboard/devboard.h"
#include "sim/models/fuelgauge.h"
#include "util/utilmirel.h"

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace sim {

namespace {

std::vector<std::string> words(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string word; in >> word;)
        out.push_back(word);
    return out;
}

// "NAME=VALUE" of a recorded request, as a number.
uint32_t field(const std::string& text, const std::string& name)
{
    size_t at = text.find(" " + name + "=");
    uint32_t value = 0;
    if (at != std::string::npos)
        parseNumber(words(text.substr(at + name.size() + 2)).front(), value);
    return value;
}

// A refused request ends in "-> -1" (and the error); else the result goes.
std::string outcome(const std::string& text, std::string& body)
{
    size_t arrow = text.rfind(" -> ");
    body = text.substr(0, arrow);
    if (arrow == std::string::npos)
        return "";
    std::string result = text.substr(arrow + 4);
    return result.rfind("-1", 0) == 0 ? "  FAILED" + result.substr(2) : "";
}

std::string pioRegister(uint32_t address)
{
    const std::pair<const char*, uint32_t> controllers[] = {
        {"PIOA", PIOA_BASE}, {"PIOB", PIOB_BASE}, {"PIOC", PIOC_BASE}, {"PIOD", PIOD_BASE}};
    for (auto [name, base] : controllers) {
        if (address - base >= 0x200)
            continue;
        uint32_t offset = address - base;
        const char* what = offset == PIO_SODR   ? "set"
                           : offset == PIO_CODR ? "clear"
                           : offset == PIO_PDSR ? "levels"
                                                : "";
        return *what != '\0' ? format("%s %s", name, what) : format("%s+0x%03x", name, offset);
    }
    return format("register 0x%08x", address);
}

std::string boardIo(const std::string& text)
{
    std::string body;
    std::string failed = outcome(text, body);
    std::vector<std::string> w = words(body);
    const std::string& name = w.empty() ? body : w[0];
    std::string what = body;
    if (name == "DIRECTWRITE")
        what = format("%s <- 0x%08x", pioRegister(field(body, "address")).c_str(), field(body, "value"));
    else if (name == "DIRECTREAD")
        what = format("%s -> 0x%08x", pioRegister(field(body, "address")).c_str(), field(body, "value"));
    else if (name == "MODULEPOWER" && field(body, "module") == 11)
        what = std::string("USB port power ") + (field(body, "value") != 0 ? "on" : "off");
    else if (name == "USBMODE" && w.size() == 2)
        what = "USB line to " + std::string(w[1] == "1" ? "device" : w[1] == "2" ? "host" : w[1]) + " mode";
    else if (name == "BATTERY" && w.size() == 2)
        what = "charger mask " + w[1];
    else if (name == "POWERSTATUS" && w.size() == 2)
        what = "power status -> " + w[1];
    return what + failed;
}

// "13/0000 w 84 4c 02" or "13/0001 r2 00 31": address, flags, bytes.
struct I2cPart {
    uint32_t addr = 0;
    bool read = false;
    std::vector<uint32_t> bytes;
};

I2cPart i2cPart(const std::string& text)
{
    I2cPart part;
    std::vector<std::string> w = words(text);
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

std::string littleEndian(const std::vector<uint32_t>& bytes)
{
    uint32_t value = 0;
    for (size_t i = bytes.size(); i-- > 0;)
        value = value << 8 | bytes[i];
    return format("0x%0*x", static_cast<int>(bytes.size() * 2), value);
}

// The gauge's register protocol: a write of page (bit 7: a counted read),
// register and value or count, then the read.
std::string i2c(const std::string& text)
{
    std::string body;
    std::string failed = outcome(text, body);
    if (body.rfind("RDWR ", 0) != 0)
        return text;
    std::vector<I2cPart> parts;
    for (std::string rest = body.substr(5); !rest.empty();) {
        size_t comma = rest.find(',');
        parts.push_back(i2cPart(rest.substr(0, comma)));
        rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
    }
    const I2cPart& first = parts.front();
    if (first.addr != GAUGE_ADDRESS || first.read || first.bytes.size() < 2)
        return text;
    uint32_t reg = (first.bytes[0] & 0x7F) << 8 | first.bytes[1];
    if (parts.size() == 1 && first.bytes.size() == 3)
        return format("gauge 0x%04x <- 0x%02x", reg, first.bytes[2]) + failed;
    if (parts.size() == 2 && parts[1].read) {
        std::string value = parts[1].bytes.empty() ? "" : " -> " + littleEndian(parts[1].bytes);
        return format("gauge 0x%04x", reg) + value + failed;
    }
    return text;
}

const char* opcodeName(uint32_t opcode)
{
    switch (opcode) {
        case 0x99:
        case 0x01:
            return "host mode";
        case 0x50:
            return "run mode";
        case 0x03:
            return "disconnect";
        case 0x14:
            return "read serial settings";
        case 0x15:
            return "set serial settings";
        case 0x1C:
            return "read name";
        case 0x1D:
            return "set name";
        case 0x41:
            return "read article";
        case 0x42:
            return "read MAC";
        case 0xC1:
            return "set data mode";
        case 0xC3:
            return "set link timeout";
        case 0xC5:
            return "set inquiry scan";
        case 0xC7:
            return "set page scan";
        case 0xD2:
            return "read power";
        case 0xD3:
            return "set power";
        default:
            return nullptr;
    }
}

// "> C5 04 08 00 00 11": the host's frame; "< C5 01 01": the module's reply
// (opcode, length, status, data).
std::string bt2(const std::string& text)
{
    if (text.size() < 4 || (text[0] != '>' && text[0] != '<'))
        return text;
    size_t paren = text.find(" (");
    std::string note = paren == std::string::npos ? "" : text.substr(paren);
    std::vector<std::string> w = words(text.substr(2, paren == std::string::npos ? paren : paren - 2));
    uint32_t opcode = 0;
    if (w.empty() || !parseNumber("0x" + w[0], opcode) || opcodeName(opcode) == nullptr)
        return text;
    bool reply = text[0] == '<';
    std::string out = format("%s %s (%02X)", reply ? "<" : ">", opcodeName(opcode), opcode);
    size_t data = reply ? 3 : 2;
    if (reply && w.size() >= 3)
        out += w[2] == "01" ? " ok" : " status " + w[2];
    if (opcode != 0x99 && w.size() > data) {
        out += ":";
        for (size_t i = data; i < w.size(); ++i)
            out += " " + w[i];
    }
    return out + note;
}

std::string decode(const std::string& line)
{
    size_t space = line.find(' ');
    std::string device = line.substr(0, space);
    std::string text = space == std::string::npos ? "" : line.substr(space + 1);
    if (device == "mirelio")
        text = boardIo(text);
    else if (device == "i2c")
        text = i2c(text);
    else if (device == "bt2")
        text = bt2(text);
    return format("%-8s %s", device.c_str(), text.c_str());
}

}  // namespace

int logVerb(const Board& board, int argc, char** argv)
{
    std::string option = argc == 2 ? argv[1] : "";
    if (argc > 2 || (argc == 2 && option != "--raw" && option != "--clear"))
        return 2;
    if (option == "--clear")
        return changed(board.clearLog());
    for (const std::string& line : board.traffic())
        puts(option == "--raw" ? line.c_str() : decode(line).c_str());
    return 0;
}

}  // namespace sim
