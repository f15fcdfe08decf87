// SPDX-License-Identifier: MIT
// System tests of the waiting commands: the tool runs as a process while
// the test drives the board's live events, the key device and the kernel's
// uevents, the way devboard does.
#pragma once

#include "sim/models/keyb.h"
#include "sim/models/uevent.h"
#include "tests/support/system_fixture.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

namespace testsupport {

class EventTest : public SystemTest {
protected:
    using Clock = std::chrono::steady_clock;
    // Bound of every wait for an event: generous, for the target emulator.
    static constexpr std::chrono::seconds LIMIT{60};

    std::unique_ptr<Process> start(const std::vector<std::string>& args) const
    {
        return std::make_unique<Process>("unitctl-sim", args, board().dir());
    }

    size_t count(const std::string& device, const std::string& line) const
    {
        auto lines = traffic(device);
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
    }

    // Waits until `device` has logged `line` at least `times` times.
    bool waitForTraffic(const std::string& device, const std::string& line, size_t times = 1) const
    {
        auto end = Clock::now() + LIMIT;
        while (count(device, line) < times) {
            if (Clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // Waits until the process has printed `text` on standard output.
    static bool waitForOutput(Process& process, const std::string& text)
    {
        return process.waitFor([&](const Result& r) { return r.out.find(text) != std::string::npos; }, LIMIT);
    }

    void pressKeys(const std::vector<uint8_t>& codes) const { ASSERT_EQ(sim::sendKeys(board(), codes), 0); }

    // Broadcasts a uevent; returns how many listeners got it.
    int sendUevent(const std::string& header, const std::vector<std::string>& entries, uint32_t portId = 0) const
    {
        return sim::broadcastUevent(board(), sim::ueventMessage(header, entries), portId);
    }

    static double secondsSince(Clock::time_point start)
    {
        return std::chrono::duration<double>(Clock::now() - start).count();
    }
};

}  // namespace testsupport
