// SPDX-License-Identifier: MIT
// End-to-end tests: the built tools run as processes against a fresh board.
#pragma once

#include "tests/support/board_fixture.h"
#include "tests/support/process.h"

namespace testsupport {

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
