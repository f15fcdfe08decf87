// SPDX-License-Identifier: MIT
// The simulated I2C bus and fuel gauge: the checks that make them fail code
// that breaks the bus protocol.
#include "platform/sys.h"
#include "sim/models/fuelgauge.h"
#include "tests/support/board_fixture.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <cerrno>
#include <cstring>

using testsupport::BoardTest;
using Bytes = std::vector<uint8_t>;

namespace {

struct Msg {
    uint16_t addr;
    uint16_t flags;
    Bytes data;  // bytes to write, or room for the bytes read
};

}  // namespace

class I2cModelTest : public BoardTest {
protected:
    // Sends one combined transfer; returns the request's result and errno.
    std::pair<int, int> transfer(std::vector<Msg>& msgs) const
    {
        std::vector<i2c_msg> records;
        // Each record points into the caller's Bytes, so the bytes read land straight in msgs.
        // Resizing a buffer before the ioctl returns would leave its record dangling.
        for (Msg& m : msgs)
            records.push_back({m.addr, m.flags, static_cast<uint16_t>(m.data.size()), m.data.data()});
        i2c_rdwr_ioctl_data request{records.data(), static_cast<uint32_t>(records.size())};
        int fd = sys::open("/dev/i2c-0", O_RDWR);
        errno = 0;
        int result = sys::ioctl(fd, I2C_RDWR, &request);
        // Saved before close(), which may overwrite errno.
        int error = errno;
        sys::close(fd);
        return {result, result < 0 ? error : 0};
    }
    // Sets both registers each time, as decimal text (0x800 becomes "2048"), so that no line
    // chosen by an earlier case stays selected.
    void selectLines(uint32_t piod, uint32_t pioa) const
    {
        setState("mirelio.pio.fffffa00.out", std::to_string(piod));
        setState("mirelio.pio.fffff400.out", std::to_string(pioa));
    }
};

TEST_F(I2cModelTest, GaugeAnswersOnlyOnLineZeroAndInItsProtocol)
{
    // The last byte is the count and has to equal the length of the read that follows: 2 fits
    // Bytes(2), while Bytes(4) expects EIO. The marker is the top bit of the first byte, 0x84
    // against 0x04.
    const Bytes readVoltage = {0x84, 0x4C, 0x02};
    const struct {
        const char* what;
        uint32_t piod, pioa;
        std::vector<Msg> msgs;
        // I2C_RDWR returns the number of messages done, so a write plus a read gives 2. Linux
        // takes at most 42 messages in one request, which makes 43 the smallest count to expect
        // EINVAL.
        int result;
        int error;
    } cases[] = {
        {"line 0", 0x800, 0, {{0x13, 0, readVoltage}, {0x13, I2C_M_RD, Bytes(2)}}, 2, 0},
        {"no line", 0, 0, {{0x13, 0, readVoltage}, {0x13, I2C_M_RD, Bytes(2)}}, -1, ENXIO},
        {"line 1", 0x20000, 0, {{0x13, 0, readVoltage}, {0x13, I2C_M_RD, Bytes(2)}}, -1, ENXIO},
        {"lines 0 and 2", 0x800, 0x4000000, {{0x13, 0, readVoltage}, {0x13, I2C_M_RD, Bytes(2)}}, -1, ENXIO},
        {"other address", 0x800, 0, {{0x14, 0, readVoltage}, {0x14, I2C_M_RD, Bytes(2)}}, -1, ENXIO},
        {"count and length differ", 0x800, 0, {{0x13, 0, readVoltage}, {0x13, I2C_M_RD, Bytes(4)}}, -1, EIO},
        {"long read without marker", 0x800, 0, {{0x13, 0, {0x04, 0x4C}}, {0x13, I2C_M_RD, Bytes(2)}}, -1, EIO},
        {"read without register", 0x800, 0, {{0x13, I2C_M_RD, Bytes(1)}}, -1, EIO},
        {"too many messages", 0x800, 0, std::vector<Msg>(43, {0x13, 0, {0x00, 0x28, 0x01}}), -1, EINVAL},
    };
    // A copy, because the table is const and transfer() needs buffers it can fill.
    for (auto c : cases) {
        selectLines(c.piod, c.pioa);
        Bytes before = c.msgs.back().data;
        auto [result, error] = transfer(c.msgs);
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
        if (result < 0) {
            EXPECT_EQ(c.msgs.back().data, before) << c.what << ": read data of a failed transfer";
        }
    }
}

TEST_F(I2cModelTest, BusyGaugeNeedsTheIgnoreNakFlagToStartTheHandshake)
{
    selectLines(0x800, 0);
    setState("gauge.nak_request", "1");
    std::vector<Msg> plain = {{0x13, 0, {0x04, 0x7A, 0x01}}};
    EXPECT_EQ(transfer(plain), std::make_pair(-1, ENXIO));
    // Same bytes as the refused write, so the flag alone makes the difference. The closing write
    // below goes without the flag and is accepted only because this one came first.
    std::vector<Msg> ignoring = {{0x13, I2C_M_IGNORE_NAK, {0x04, 0x7A, 0x01}}};
    EXPECT_EQ(transfer(ignoring), std::make_pair(1, 0));
    std::vector<Msg> done = {{0x13, 0, {0x04, 0x7A, 0x00}}};
    EXPECT_EQ(transfer(done), std::make_pair(1, 0));
    // The refused transfer is logged too, and as the oldest entry: address and flags in hex, the
    // bytes written, then result and errno.
    EXPECT_EQ(traffic("i2c").front(), "RDWR 13/0000 w 04 7a 01 -> -1 ENXIO");
}
