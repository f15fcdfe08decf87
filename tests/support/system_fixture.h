// SPDX-License-Identifier: MIT
// End-to-end tests: the built tools run as processes against a fresh board.
#pragma once

#include "tests/support/board_fixture.h"
#include "tests/support/process.h"

#include <string>

namespace testsupport {

// Upgrade content: n bytes whose pattern drifts from one 512-byte chunk to the
// next, so that a chunk taken for another changes the signature.
inline std::string upgradeContent(size_t n)
{
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 251);
    return bytes;
}

class SystemTest : public BoardTest {
protected:
    Result unitctl(const std::vector<std::string>& args) const { return run("unitctl-sim", args, board().dir()); }
    Result devboard(const std::vector<std::string>& args) const { return run("devboard", args, board().dir()); }
    void setGadget(const std::string& content) const
    {
        writeFile(board().path("/sys/devices/platform/at91_udc/gadget/connected"), content);
    }
};

}  // namespace testsupport
