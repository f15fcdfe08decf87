// The device nodes of the board that a model serves.
#include "sim/bt2module.h"
#include "sim/device.h"
#include "sim/mirelio.h"
#include "sim/watchdog.h"

#include <cstring>

namespace sim {

namespace {

constexpr Node NODES[] = {
    {"/dev/mirelio", openMirelio},
    {"/dev/watchdog", openWatchdog},
    {"/dev/ttyAT2", openBt2Line},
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
