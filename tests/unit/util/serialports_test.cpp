// SPDX-License-Identifier: MIT
#include "tests/support/board_fixture.h"
#include "util/utilserial.h"

#include <cstdlib>

using testsupport::BoardTest;
using Names = std::vector<std::string>;

namespace {

// Feeds made-up serial driver lists to SerialGetPortList and checks which /dev/ttyS names come
// back. A test first writes the list at the board's path for /proc/tty/driver/serial, then calls
// ports, which passes an array of the wanted capacity and turns the filled slots into strings. The
// order matters, because the list is read during that call.
class PortList : public BoardTest {
protected:
    void writeList(const std::string& text) const
    {
        testsupport::writeFile(board().path("/proc/tty/driver/serial"), text);
    }

    // The names SerialGetPortList stores in an array of `capacity` slots;
    // the slot behind them must stay untouched.
    Names ports(int capacity) const
    {
        // The extra slot also keeps slots.back() valid when the capacity is 0.
        std::vector<char*> slots(static_cast<size_t>(capacity) + 1, nullptr);
        char guard = 0;
        slots.back() = &guard;
        int count = SerialGetPortList(slots.data(), capacity);
        EXPECT_EQ(slots.back(), &guard) << "written past the caller's array";
        Names names;
        for (int i = 0; i < count; ++i) {
            names.emplace_back(slots[static_cast<size_t>(i)]);
            // The stored names are heap strings owned by the caller, so each is freed once it has
            // been copied.
            free(slots[static_cast<size_t>(i)]);
        }
        return names;
    }
};

}  // namespace

TEST_F(PortList, NamesEveryPortOfAKnownTypeAndSkipsTheHeading)
{
    // Besides the heading, three lines yield nothing: type "unknown", the non-numeric "x3" and
    // "4:" without a type. The last line counts although no newline ends it, and names keep the
    // list's order, 12 before 5.
    writeList(
        "serinfo:1.0 driver revision:\n"
        "0: uart:16550A port:000003F8 irq:4 tx:0 rx:0\n"
        "1: uart:16550A port:000002F8 irq:3 tx:12 rx:7 RTS|DTR\n"
        "2: uart:unknown port:000003E8 irq:4\n"
        "12: uart:ST16654 mmio:0xFEDC0000 irq:7\n"
        "x3: uart:16550A port:0\n"
        "4:\n"
        "5: uart:16550A");
    EXPECT_EQ(ports(8), (Names{"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS12", "/dev/ttyS5"}));
}

TEST_F(PortList, SkipsLinesWhoseTokensOverflowTheirBuffers)
{
    writeList(
        "12345678901234: uart:16550A port:0\n"         // 15 characters fit the 16-byte port buffer
        "123456789012345: uart:16550A port:0\n"        // 16 do not
        "7: uart:ABCDEFGHIJKLMNOPQRSTUVWXYZ irq:1\n"   // 31 fit the 32-byte type buffer
        "8: uart:ABCDEFGHIJKLMNOPQRSTUVWXYZ0 irq:1\n"  // 32 do not
        "9: uart:16550A\n");
    // An overlong token costs only its own line: port 9 is still found after port 8 is dropped.
    EXPECT_EQ(ports(8), (Names{"/dev/ttyS12345678901234", "/dev/ttyS7", "/dev/ttyS9"}));
}

TEST_F(PortList, StopsAtTheCallersCapacity)
{
    writeList("0: uart:16550A\n1: uart:16550A\n2: uart:16550A\n");
    EXPECT_EQ(ports(2), (Names{"/dev/ttyS0", "/dev/ttyS1"}));
    EXPECT_EQ(ports(0), Names{});
}

TEST_F(PortList, NoListNoPorts) { EXPECT_EQ(ports(4), Names{}); }
