// SPDX-License-Identifier: MIT
// devboard log: the recorded traffic, each line decoded for a person by the
// model that logged it (board I/O requests by name and register, I2C
// transfers by gauge register, BT2 frames by opcode). --raw gives the lines
// as the models recorded them.
#include "devboard/devboard.h"
#include "sim/models/model.h"

#include <cstdio>
#include <string>

namespace sim {

namespace {

// Each model reads its own lines; the others stay as recorded.
std::string decode(const std::string& line)
{
    size_t space = line.find(' ');
    std::string device = line.substr(0, space);
    std::string text = space == std::string::npos ? "" : line.substr(space + 1);
    const Model* model = findModel(device);
    if (model != nullptr && model->decode != nullptr)
        text = model->decode(text);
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
