// SPDX-License-Identifier: MIT
// The simulated I2C bus, fuel gauge and screen shot writer: the checks that
// make them fail code that breaks the bus protocol.
#include "devboard/png.h"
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
        for (Msg& m : msgs)
            records.push_back({m.addr, m.flags, static_cast<uint16_t>(m.data.size()), m.data.data()});
        i2c_rdwr_ioctl_data request{records.data(), static_cast<uint32_t>(records.size())};
        int fd = sys::open("/dev/i2c-0", O_RDWR);
        errno = 0;
        int result = sys::ioctl(fd, I2C_RDWR, &request);
        int error = errno;
        sys::close(fd);
        return {result, result < 0 ? error : 0};
    }
    void selectLines(uint32_t piod, uint32_t pioa) const
    {
        setState("pio.fffffa00.out", std::to_string(piod));
        setState("pio.fffff400.out", std::to_string(pioa));
    }
};

TEST_F(I2cModelTest, GaugeAnswersOnlyOnLineZeroAndInItsProtocol)
{
    const Bytes readVoltage = {0x84, 0x4C, 0x02};
    const struct {
        const char* what;
        uint32_t piod, pioa;
        std::vector<Msg> msgs;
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
    std::vector<Msg> ignoring = {{0x13, I2C_M_IGNORE_NAK, {0x04, 0x7A, 0x01}}};
    EXPECT_EQ(transfer(ignoring), std::make_pair(1, 0));
    std::vector<Msg> done = {{0x13, 0, {0x04, 0x7A, 0x00}}};
    EXPECT_EQ(transfer(done), std::make_pair(1, 0));
    EXPECT_EQ(traffic("i2c").front(), "RDWR 13/0000 w 04 7a 01 -> -1 ENXIO");
}

namespace {

uint32_t be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

struct Chunk {
    std::string type;
    Bytes body;
    bool crcGood;
};

std::vector<Chunk> chunksOf(const Bytes& png)
{
    std::vector<Chunk> chunks;
    for (size_t at = 8; at + 12 <= png.size();) {
        uint32_t length = be32(&png[at]);
        const uint8_t* type = png.data() + at + 4;
        Chunk c{std::string(type, type + 4), Bytes(type + 4, type + 4 + length), false};
        c.crcGood = be32(&png[at + 8 + length]) == sim::crc32(&png[at + 4], length + 4);
        chunks.push_back(c);
        at += 12 + length;
    }
    return chunks;
}

// The data of a zlib stream made of stored blocks; empty if it is not one.
Bytes unstore(const Bytes& z)
{
    Bytes data;
    size_t at = 2;
    for (bool last = false; !last;) {
        if (at + 5 > z.size())
            return {};
        last = (z[at] & 1) != 0;
        uint32_t length = z[at + 1] | z[at + 2] << 8;
        uint32_t check = z[at + 3] | z[at + 4] << 8;
        if ((length ^ check) != 0xFFFF || (z[at] & 6) != 0 || at + 5 + length > z.size())
            return {};
        data.insert(data.end(), z.data() + at + 5, z.data() + at + 5 + length);
        at += 5 + length;
    }
    return at + 4 == z.size() && be32(&z[at]) == sim::adler32(data.data(), data.size()) ? data : Bytes{};
}

}  // namespace

TEST(ScreenShot, ChecksumsMatchTheirStandards)
{
    const auto* iend = reinterpret_cast<const uint8_t*>("IEND");
    EXPECT_EQ(sim::crc32(iend, 4), 0xAE426082u);
    const auto* word = reinterpret_cast<const uint8_t*>("Wikipedia");
    EXPECT_EQ(sim::adler32(word, 9), 0x11E60398u);
}

TEST(ScreenShot, PngHoldsTheRowsInStoredBlocks)
{
    for (auto [width, height] : {std::pair{2u, 1u}, std::pair{300u, 240u}}) {  // 216,240 bytes: four blocks
        Bytes rgb(size_t{width} * height * 3);
        for (size_t i = 0; i < rgb.size(); ++i)
            rgb[i] = static_cast<uint8_t>(i * 7);
        Bytes png = sim::encodePng(width, height, rgb);
        ASSERT_EQ(Bytes(png.begin(), png.begin() + 8), (Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
        std::vector<Chunk> chunks = chunksOf(png);
        ASSERT_EQ(chunks.size(), 3u);
        EXPECT_EQ(chunks[0].type, "IHDR");
        EXPECT_EQ(be32(&chunks[0].body[0]), width);
        EXPECT_EQ(be32(&chunks[0].body[4]), height);
        EXPECT_EQ(Bytes(chunks[0].body.begin() + 8, chunks[0].body.end()), (Bytes{8, 2, 0, 0, 0}));
        EXPECT_EQ(chunks[1].type, "IDAT");
        EXPECT_EQ(chunks[2].type, "IEND");
        for (const Chunk& c : chunks)
            EXPECT_TRUE(c.crcGood) << c.type;
        Bytes rows;
        for (uint32_t y = 0; y < height; ++y) {
            rows.push_back(0);
            const uint8_t* row = rgb.data() + size_t{y} * width * 3;
            rows.insert(rows.end(), row, row + size_t{width} * 3);
        }
        EXPECT_EQ(unstore(chunks[1].body), rows);
    }
}
