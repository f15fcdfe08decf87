// SPDX-License-Identifier: MIT
// A board with the board I/O device open, for the battery modules.
#pragma once

#include "sim/clock.h"
#include "sim/models/fuelgauge.h"
#include "tests/support/board_fixture.h"
#include "tests/support/capture.h"
#include "util/utilmirel.h"

#include <cstdio>
#include <functional>
#include <string>

namespace testsupport {

// The battery modules sleep through the gauge's settle delays; these tests
// need their order, not the real waits, so time is virtual here.
class GaugeTest : public BoardTest {
protected:
    void SetUp() override { ASSERT_EQ(MirelOpenAtomic(), 0); }

    void gauge(uint16_t reg, uint32_t value, int width) const
    {
        board().update([&](sim::State& s) { sim::setGaugeValue(s, reg, value, width); });
    }
    uint32_t stateOf(const std::string& key) const { return board().read().get(key); }
    std::vector<std::string> transfers() const { return traffic("i2c"); }

    sim::VirtualTime time_;
};

}  // namespace testsupport
