// SPDX-License-Identifier: MIT
#include "unitctl/bluetooth/btconfig.h"

#include <cstdio>
#include <cstring>

// NOLINTNEXTLINE(bugprone-reserved-identifier): the board's fixed global name
const int32_t _baud_table[BT2_SPEED_CODES] = {
    0, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600, 1382400, 1843200, 2764800, 3686400,
};

// The second byte of a complete request counts the payload bytes behind it, so a template's size
// and that byte must change together: cmd_setinqscan is 6 bytes long and announces 4.
uint8_t cmd_readserialsettings[2] = {0x14, 0x00};
// The speed code, then fixed bytes that go out unchanged.
uint8_t cmd_setserialsettings[7] = {0x15, 0x05, 0x00, 0x01, 0x00, 0x08, 0x01};
uint8_t cmd_readLocalName[2] = {0x1C, 0x00};
// Only the opcode is fixed here; setLocalName builds the whole frame in a local buffer because the
// name's length varies.
uint8_t cmd_setLocalName[1] = {0x1D};
uint8_t cmd_readArticle[2] = {0x41, 0x00};
uint8_t cmd_readMAC[2] = {0x42, 0x00};
uint8_t cmd_setTroughputMode[3] = {0xC1, 0x01, 0x01};
uint8_t cmd_setLatencyMode[3] = {0xC1, 0x01, 0x02};
uint8_t cmd_setlinktimeout[4] = {0xC3, 0x02, 0x00, 0x00};
uint8_t cmd_setinqscan[6] = {0xC5, 0x04, 0x00, 0x00, 0x00, 0x00};
uint8_t cmd_setpagescan[6] = {0xC7, 0x04, 0x00, 0x00, 0x00, 0x00};
uint8_t cmd_readdefaultpwr[2] = {0xD2, 0x00};
uint8_t cmd_setdefaultpwr[4] = {0xD3, 0x02, 0x00, 0x00};
uint8_t cmd_setDisconnect[3] = {0x03, 0x01, 0x00};

const uint8_t answer_readserialsettings[BT2_HEAD_SIZE] = {0x14, 0x06, 0x01};
const uint8_t answer_setserialsettings[BT2_HEAD_SIZE] = {0x15, 0x01, 0x01};
// Both mode requests share opcode 0xC1 and differ only in their last byte, so one expected head
// serves setTroughputMode and setLatencyMode.
const uint8_t answer_setMode[BT2_HEAD_SIZE] = {0xC1, 0x01, 0x01};
const uint8_t answer_setlinktimeout[BT2_HEAD_SIZE] = {0xC3, 0x01, 0x01};
const uint8_t answer_setinqscan[BT2_HEAD_SIZE] = {0xC5, 0x01, 0x01};
const uint8_t answer_setpagescan[BT2_HEAD_SIZE] = {0xC7, 0x01, 0x01};
const uint8_t answer_readdefaultpwr[BT2_HEAD_SIZE] = {0xD2, 0x03, 0x01};
const uint8_t answer_setdefaultpwr[BT2_HEAD_SIZE] = {0xD3, 0x03, 0x01};
const uint8_t answer_setDisconnect[BT2_HEAD_SIZE] = {0x03, 0x01, 0x01};

namespace {

constexpr size_t NAME_MAX_BYTES = 32;
constexpr unsigned SETTING_REPLY = BT2_HEAD_SIZE;
// A fixed reply is 2 bytes longer than the length byte in its expected head: 3 gives 5 bytes here,
// and 6 gives the 8 bytes of the serial settings. A size that disagrees with the head makes
// bt2Exchange wait for the wrong number of bytes.
constexpr unsigned POWER_REPLY = 5;
constexpr unsigned SERIAL_SETTINGS_REPLY = 8;

// A 16-bit field, high byte first.
void put16(uint8_t* at, int32_t value)
{
    // The casts keep the low 16 bits, so higher bits are dropped silently; a power of -3 goes out
    // as FF FD.
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
}

// The cast to int16_t restores the sign: FF FD is 65533 as an int and comes back as -3.
int16_t get16(const uint8_t* at) { return static_cast<int16_t>(at[0] << 8 | at[1]); }

// Returns 0 so that a caller can print the line and return its failure result in one statement.
// The code is either negative, for a transport failure, or the status byte the module sent.
int failed(const char* what, int code)
{
    printf("Cannot %s, error code %d\n", what, code);
    return 0;
}

// The reads on a fixed-length reply hand the module's pin back on failure.
int readFailed(const char* what, int code)
{
    failed(what, code);
    setBT2_PIO2(0);
    return 0;
}

// A request whose whole answer is the 3-byte head.
int sendSetting(const uint8_t* frame, size_t length, const uint8_t* head, const char* what)
{
    uint8_t reply[SETTING_REPLY];
    // bt2Exchange also gives 0 for a reply with status 0, so such a reply counts as a success
    // here.
    int code = bt2Exchange(frame, length, head, reply, sizeof reply);
    return code == 0 ? 1 : failed(what, code);
}

// A variable-length exchange; prints the failure line of a negative result.
int askModule(const uint8_t* frame, size_t length, uint8_t* data, const char* what)
{
    // A result of 0 is not a failure: it means status 0 or a reply without data, and in the first
    // case `data` is left untouched.
    int result = doCommandV(frame, static_cast<int>(length), data);
    if (result < 0)
        printf("Cannot %s err=%d\n", what, bt2ErrorCode(result));
    return result;
}

// Writes both times into the shared template, overwriting those of the previous call, and prints
// the bytes as they will be sent. An interval of 1280 ms and a window of 11 ms become 2048 and 17
// units, shown as "08 00 / 00 11".
int setScan(uint8_t* frame, const uint8_t* head, const char* label, const char* what, int interval, int window)
{
    put16(frame + 2, msToSlots(interval));
    put16(frame + 4, msToSlots(window));
    printf("%s %02X %02X / %02X %02X\n", label, frame[2], frame[3], frame[4], frame[5]);
    return sendSetting(frame, 6, head, what);
}

}  // namespace

// Dividing by 0.625 is multiplying by 16/10. The product is formed unsigned because signed
// overflow would be undefined, and the division truncates: 11 ms gives 176 / 10 = 17. From 40960
// ms on, the result is 65536 or more and no longer fits the two bytes of a frame.
int32_t msToSlots(int32_t ms) { return static_cast<int32_t>(static_cast<uint32_t>(ms) * 16u) / 10; }

int readArticle(char* buffer)
{
    // The answer lands directly in the caller's buffer, which is why it needs one byte beyond
    // BT2_MAX_DATA for the NUL written at `count`.
    int count = askModule(cmd_readArticle, sizeof cmd_readArticle, reinterpret_cast<uint8_t*>(buffer), "read article");
    if (count < 0)
        return -1;
    buffer[count] = '\0';
    printf("%s\r\n", buffer);
    // An empty answer returns 0, which bt2Sequence counts as a failed operation because it wants a
    // result above 0.
    return count;
}

int readMAC(uint8_t* buffer)
{
    int count = askModule(cmd_readMAC, sizeof cmd_readMAC, buffer, "read MAC");
    if (count < 0)
        return 0;
    // Prints the bytes in the order received, with a colon before each one except the first. The
    // count comes from the module and is not compared with a fixed address length.
    for (int i = 0; i < count; ++i)
        printf(i == 0 ? "%02x" : ":%02x", buffer[i]);
    puts("\r");
    return 1;
}

int setLocalName(const char* name)
{
    // A name of 4 characters gives 5 bytes with its NUL, and one of 31 gives 32. With 32 or more,
    // the sum of 33 is cut back to 32 and the name goes out without a NUL. strnlen stops at 32
    // bytes, so the copy below stays within the name and its NUL.
    size_t length = strnlen(name, NAME_MAX_BYTES) + 1;  // with its NUL while it fits
    if (length > NAME_MAX_BYTES)
        length = NAME_MAX_BYTES;
    uint8_t frame[2 + NAME_MAX_BYTES];
    frame[0] = cmd_setLocalName[0];
    frame[1] = static_cast<uint8_t>(length);
    memcpy(frame + 2, name, length);
    // Needed only because doCommandV copies the reply's data somewhere; the content is not used.
    uint8_t data[BT2_MAX_DATA];
    return askModule(frame, 2 + length, data, "set local name") < 0 ? 0 : 1;
}

int readLocalName(char* buffer)
{
    uint8_t data[BT2_MAX_DATA];
    int count = askModule(cmd_readLocalName, sizeof cmd_readLocalName, data, "read local name");
    if (count < 0)
        return 0;
    size_t length = 0;
    // The name ends at the first of three limits: 32 bytes, the bytes received, or a NUL within
    // them. The NUL may be absent, since setLocalName sends none with a full-length name.
    while (length < NAME_MAX_BYTES && length < static_cast<size_t>(count) && data[length] != 0) {
        buffer[length] = static_cast<char>(data[length]);
        ++length;
    }
    // Clears the rest of the 33 bytes, which also terminates the string: after 4 characters 29
    // zeros follow, after 32 just the one at index 32.
    memset(buffer + length, 0, NAME_MAX_BYTES + 1 - length);
    printf("%s\r\n", buffer);
    return 1;
}

int setInqScan(int interval, int window)
{
    return setScan(cmd_setinqscan, answer_setinqscan, "Inquiry scan", "set Inq Scan", interval, window);
}

int setPageScan(int interval, int window)
{
    return setScan(cmd_setpagescan, answer_setpagescan, "Page scan", "set Page Scan", interval, window);
}

int setLinkTimeout(int timeout)
{
    // The time-out stays in the shared template after the call, but each call overwrites both
    // bytes before sending.
    put16(cmd_setlinktimeout + 2, msToSlots(timeout));
    printf("Link tout %02X %02X\n", cmd_setlinktimeout[2], cmd_setlinktimeout[3]);
    return sendSetting(cmd_setlinktimeout, sizeof cmd_setlinktimeout, answer_setlinktimeout, "set link timeout");
}

int setTroughputMode()
{
    return sendSetting(cmd_setTroughputMode, sizeof cmd_setTroughputMode, answer_setMode, "set troughput mode");
}

int setLatencyMode()
{
    return sendSetting(cmd_setLatencyMode, sizeof cmd_setLatencyMode, answer_setMode, "set latency mode");
}

int setSerialSettings(int speed)
{
    // The search starts at 1 because entry 0 holds speed 0, which would otherwise match a request
    // for 0. The index is the code sent: 38400 is found at 5. A speed that is not in the table
    // sends nothing.
    for (int code = 1; code < BT2_SPEED_CODES; ++code) {
        if (_baud_table[code] == speed) {
            cmd_setserialsettings[2] = static_cast<uint8_t>(code);
            return sendSetting(cmd_setserialsettings, sizeof cmd_setserialsettings, answer_setserialsettings,
                               "set serial settings");
        }
    }
    printf("Cannot set serial settings, bad value %d\n", speed);
    return 0;
}

int readSerialSettings(int32_t* speed)
{
    uint8_t reply[SERIAL_SETTINGS_REPLY];
    int code = bt2Exchange(cmd_readserialsettings, sizeof cmd_readserialsettings, answer_readserialsettings, reply,
                           sizeof reply);
    if (code != 0)
        return readFailed("read serial settings", code);
    // The first data byte behind the head is the speed code; the four bytes after it are read but
    // not interpreted. It must be checked before it indexes _baud_table, which has 15 entries.
    uint8_t speedCode = reply[3];
    if (speedCode >= BT2_SPEED_CODES) {
        printf("Cannot read serial settings, unknown speed code %u\n", speedCode);
        setBT2_PIO2(0);
        return 0;
    }
    *speed = _baud_table[speedCode];
    printf("BT2 baud rate : %d bauds\n", *speed);
    return 1;
}

int setDefaultPower(int power)
{
    put16(cmd_setdefaultpwr + 2, power);
    uint8_t reply[POWER_REPLY];
    int code = bt2Exchange(cmd_setdefaultpwr, sizeof cmd_setdefaultpwr, answer_setdefaultpwr, reply, sizeof reply);
    if (code != 0)
        return failed("set default power", code);
    // Prints the value from the module's reply, not the one requested, so the two may differ.
    printf("Power set to %d\n", get16(reply + 3));
    return 1;
}

int readDefaultPower(int16_t* power)
{
    uint8_t reply[POWER_REPLY];
    // `power` is written only after the exchange succeeds; on failure the caller's value stays as
    // it was.
    int code = bt2Exchange(cmd_readdefaultpwr, sizeof cmd_readdefaultpwr, answer_readdefaultpwr, reply, sizeof reply);
    if (code != 0)
        return readFailed("read default power", code);
    *power = get16(reply + 3);
    printf("BT2 power : %d dBm\n", *power);
    return 1;
}
