// SPDX-License-Identifier: MIT
// How the BT2 sequence shows in the board's traffic log.
#pragma once

#include <string>
#include <vector>

namespace testsupport::bt2 {

inline const std::string WAKE_UP = "99 10 AA 27 39 ED";
inline const std::string RUN = "50 00";

// Board I/O requests on the module's pins, as the driver model logs them.
inline const std::string RAISE_PIO2 = "DIRECTWRITE address=0xfffff630 value=0x20000000 width=4 -> 0";
inline const std::string LOWER_PIO2 = "DIRECTWRITE address=0xfffff634 value=0x20000000 width=4 -> 0";
inline const std::string READ_PIO3_LOW = "DIRECTREAD address=0xfffff83c width=4 value=0x00000000 -> 0";
inline const std::string READ_PIO3_HIGH = "DIRECTREAD address=0xfffff83c width=4 value=0x00000010 -> 0";

// The frames among the module's log lines that went one way ("> " to the
// module, "< " from it), without the module's notes.
inline std::vector<std::string> frames(const std::vector<std::string>& moduleLines, const std::string& direction)
{
    std::vector<std::string> found;
    for (const std::string& line : moduleLines)
        if (line.rfind(direction, 0) == 0)
            found.push_back(line.substr(direction.size(), line.find(" (") - direction.size()));
    return found;
}

}  // namespace testsupport::bt2
