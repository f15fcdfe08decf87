// SPDX-License-Identifier: MIT
#include "sim/faults.h"

#include "sim/models/mirelio.h"

#include <algorithm>
#include <cctype>

namespace sim {

namespace {

// Every switch that a model looks at, beside one per board I/O request.
const char* const FIXED[] = {
    "watchdog.KEEPALIVE", "watchdog.SETTIMEOUT", "watchdog.SETOPTIONS", "i2c.RDWR",           "gauge",
    "gauge.ready",        "gauge.RRRR",          "fb.FSCREENINFO",      "fb.VSCREENINFO",     "fb.mmap",
    "uevent.SOCKET",      "uevent.BIND",         "uevent.RECV",         "uevent.RCVBUFFORCE",
};

// "gauge.RRRR": a gauge register that is not acknowledged, four hex digits
// as the model spells them.
bool gaugeRegister(const std::string& name)
{
    const std::string prefix = "gauge.";
    return name.size() == prefix.size() + 4 && name.compare(0, prefix.size(), prefix) == 0 &&
           std::all_of(name.begin() + static_cast<long>(prefix.size()), name.end(),
                       [](char c) { return isdigit(static_cast<unsigned char>(c)) != 0 || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::vector<std::string> faultNames()
{
    std::vector<std::string> names;
    for (const std::string& request : mirelioRequestNames())
        names.push_back("mirelio." + request);
    names.insert(names.end(), std::begin(FIXED), std::end(FIXED));
    return names;
}

bool knownFault(const std::string& name)
{
    if (gaugeRegister(name))
        return true;
    std::vector<std::string> names = faultNames();
    return name != "gauge.RRRR" && std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace sim
