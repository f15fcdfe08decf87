// SPDX-License-Identifier: MIT
// The key driver's schedule as devboard and the model read it.
#include "sim/models/keyb.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A schedule as text again: "MS:CODE", "MS:CODE*", "MS:hangup".
std::string shown(const sim::KeySchedule& schedule)
{
    std::string text;
    for (const sim::KeyEvent& event : schedule) {
        text += text.empty() ? "" : " ";
        text += std::to_string(event.atMs) + ":";
        text +=
            event.kind == sim::KeyEvent::HangUp ? "hangup" : std::to_string(event.code) + (event.endless ? "*" : "");
    }
    return text;
}

}  // namespace

TEST(KeySchedule, TakesEventsInOrderAndNothingAfterOneWithoutEnd)
{
    struct Case {
        const char* text;
        bool taken;
        const char* events;  // as read back, when taken
    };
    const Case cases[] = {
        {"", true, ""},
        {"0:4", true, "0:4"},
        {"600:4  1750:20", true, "600:4 1750:20"},
        {"100:0x14 100:255", true, "100:20 100:255"},
        {"200:4 300:5*", true, "200:4 300:5*"},
        {"1150:hangup", true, "1150:hangup"},
        {"3600000:4", true, "3600000:4"},
        {"3600001:4", false, ""},
        {"100:256", false, ""},
        {"200:4 100:20", false, ""},
        {"100:5* 200:4", false, ""},
        {"100:hangup 200:4", false, ""},
        {"100", false, ""},
        {"100:", false, ""},
        {":4", false, ""},
        {"x:4", false, ""},
        {"100:press", false, ""},
        {"100:*", false, ""},
    };
    for (const Case& c : cases) {
        sim::KeySchedule schedule;
        ASSERT_EQ(sim::parseKeySchedule(c.text, schedule), c.taken) << '"' << c.text << '"';
        if (c.taken) {
            EXPECT_EQ(shown(schedule), c.events) << '"' << c.text << '"';
        }
    }
}
