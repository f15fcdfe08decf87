// SPDX-License-Identifier: MIT
// The device nodes of the board that a model serves.
#include "sim/device.h"
#include "sim/models/bt2module.h"
#include "sim/models/fb.h"
#include "sim/models/i2c.h"
#include "sim/models/keyb.h"
#include "sim/models/mirelio.h"
#include "sim/models/watchdog.h"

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
