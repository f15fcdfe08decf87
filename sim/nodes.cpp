// SPDX-License-Identifier: MIT
// The device nodes of the board that a model serves.
#include "sim/bt2module.h"
#include "sim/device.h"
#include "sim/fb.h"
#include "sim/i2c.h"
#include "sim/keyb.h"
#include "sim/mirelio.h"
#include "sim/watchdog.h"

#include <cstring>

namespace sim {

namespace {

constexpr Node NODES[] = {
    {"/dev/mirelio", openMirelio}, {"/dev/watchdog", openWatchdog}, {"/dev/keyb", openKeyb},
    {"/dev/i2c-0", openI2c},       {"/dev/fb0", openFramebuffer},   {"/dev/ttyAT2", openBt2Line},
};

}  // namespace

const Node* findNode(const char* path)
{
    for (const Node& node : NODES)
        if (strcmp(node.path, path) == 0)
            return &node;
    return nullptr;
}

}  // namespace sim
