// SPDX-License-Identifier: MIT
#include "unitctl/bluetooth/btprotocol.h"

#include "platform/sys.h"
#include "util/utilmirel.h"
#include "util/utilserial.h"

#include <cstdio>
#include <cstring>

// Exchanges frames with the module over the one serial line held in iFD, which bt2_open sets, the
// frame helpers use and bt2_close resets to -1. doCommandV follows the length byte of the reply,
// while bt2Exchange and doCommand wait for a size fixed by the caller. setHostMode raises PIO2,
// waits for PIO3 to fall and then requests the switch; setRunMode requests the way back and lowers
// PIO2. The line must be open before either switch, and host mode entered before configuration
// requests.
int iFD = -1;

// The switch to host mode goes out in the module's wake-up encoding.
const uint8_t cmd_switch2host[6] = {0x99, 0x10, 0xAA, 0x27, 0x39, 0xED};
// This reply starts with 0x01 and not with the request's first byte, so the switch cannot go
// through doCommandV, which insists on an echoed opcode.
const uint8_t answer_switch2host[BT2_HEAD_SIZE] = {0x01, 0x01, 0x01};
const uint8_t cmd_switch2run[2] = {0x50, 0x00};
const uint8_t answer_switch2run[BT2_HEAD_SIZE] = {0x50, 0x01, 0x01};

namespace {

// The PIO has separate set and clear registers in which only the 1 bits act, so PB29 changes
// without reading or disturbing the other pins of the port.
constexpr uint32_t PIO2_SET = PIOB_BASE + PIO_SODR;
constexpr uint32_t PIO2_CLEAR = PIOB_BASE + PIO_CODR;
constexpr uint32_t PIO2_BIT = 0x20000000;  // PB29
constexpr uint32_t PIO3_LEVELS = PIOC_BASE + PIO_PDSR;
constexpr uint32_t PIO3_BIT = 0x10;  // PC4

// PIO3 is polled this many times, this far apart, for the module to drop
// its link before the host-mode request.
constexpr int PIO3_READS = 50;
// With 50 reads this gives the module about 5 seconds to drop its link.
constexpr useconds_t PIO_PAUSE_US = 100000;

// Opcode, length byte and the 63 bytes it can announce: 65.
constexpr unsigned MAX_REPLY = 2 + BT2_MAX_LENGTH;

// The time-out applies to each call, so the three reads of doCommandV can take up to three times
// as long as one.
unsigned readReply(uint8_t* reply, unsigned count) { return SerialWaitData(iFD, count, BT2_REPLY_TIMEOUT_MS, reply); }

// The write result is dropped; a request that did not go out shows up as a missing reply.
void sendFrame(const uint8_t* frame, size_t length) { (void)SerialWrite(iFD, frame, length); }

bool pio3High()
{
    for (int reads = 0; reads < PIO3_READS; ++reads) {
        if (readBT2_PIO3() == 0)
            return false;
        sys::usleep(PIO_PAUSE_US);
    }
    return true;
}

}  // namespace

// Close an open line first, since iFD is overwritten here.
int bt2_open(const char* path, int speed)
{
    iFD = SerialOpen(path, speed);
    if (iFD == -1)
        return 0;
    (void)SerialSetRTS(iFD, 0);
    return 1;
}

int bt2_close()
{
    if (iFD != -1)
        SerialClose(iFD);
    // Makes a second bt2_close do nothing and bt2_isOpen answer 0.
    iFD = -1;
    return 1;
}

int bt2_isOpen() { return iFD != -1 ? 1 : 0; }

int doCommandV(const uint8_t* frame, int length, uint8_t* data)
{
    sendFrame(frame, static_cast<size_t>(length));
    uint8_t byte = 0;
    if (readReply(&byte, 1) != 1)
        return BT2_ERR_NO_REPLY;
    if (byte != frame[0])
        return BT2_ERR_OPCODE;
    if (readReply(&byte, 1) != 1)
        return BT2_ERR_NO_LENGTH;
    unsigned replyLength = byte;
    if (replyLength > BT2_MAX_LENGTH)
        return BT2_ERR_TOO_LONG;
    // Without this check there would be no status in reply[0], and the unsigned `replyLength - 1`
    // below would wrap.
    if (replyLength == 0)
        return BT2_ERR_NO_STATUS;
    uint8_t reply[BT2_MAX_LENGTH];
    if (readReply(reply, replyLength) < replyLength)
        return BT2_ERR_SHORT;
    uint8_t status = reply[0];
    if (status == 0)
        return 0;
    // A status of 2 becomes -258, which bt2ErrorCode turns back into 2.
    if (status != BT2_STATUS_OK)
        return BT2_ERR_STATUS - status;
    memcpy(data, reply + 1, replyLength - 1);
    // The length byte includes the status: a length of 5 means 4 data bytes.
    return static_cast<int>(replyLength - 1);
}

int bt2ErrorCode(int result) { return result <= BT2_ERR_STATUS ? BT2_ERR_STATUS - result : result; }

int bt2Exchange(const uint8_t* frame, size_t length, const uint8_t* head, uint8_t* reply, unsigned replyLength)
{
    sendFrame(frame, length);
    // `replyLength` must be at least BT2_HEAD_SIZE, because the status and the whole head are
    // examined next.
    if (readReply(reply, replyLength) < replyLength)
        return BT2_ERR_NO_REPLY;
    uint8_t status = reply[2];
    if (memcmp(reply, head, BT2_HEAD_SIZE) == 0 || status == 0)
        return 0;
    // When the opcode or length differs but the status is 1, the result is 1, so even that value
    // is a failure here.
    return status;
}

int doCommand(const uint8_t* frame, int length, const uint8_t* head, int replyLength, int compareLength, uint8_t* data)
{
    // The bounds keep the reply within its buffer, guarantee a status byte and limit the
    // comparison to bytes that were received.
    if (replyLength < static_cast<int>(BT2_HEAD_SIZE) || replyLength > static_cast<int>(MAX_REPLY) ||
        compareLength < 0 || compareLength > replyLength)
        return BT2_ERR_TOO_LONG;
    uint8_t reply[MAX_REPLY];
    auto size = static_cast<unsigned>(replyLength);
    sendFrame(frame, static_cast<size_t>(length));
    if (readReply(reply, size) < size)
        return BT2_ERR_NO_REPLY;
    uint8_t status = reply[2];
    if (memcmp(reply, head, static_cast<size_t>(compareLength)) != 0 && status != 0)
        return status;
    // The data lie behind the three head bytes, whatever part was compared;
    // a reply accepted for its status 0 carries them as well.
    unsigned dataStart =
        compareLength > static_cast<int>(BT2_HEAD_SIZE) ? static_cast<unsigned>(compareLength) : BT2_HEAD_SIZE;
    if (data != nullptr && size > dataStart)
        memcpy(data, reply + BT2_HEAD_SIZE, size - dataStart);
    return 0;
}

int setHostMode()
{
    // PIO2 goes up before the polling because it asks the module to drop its link, which PIO3 then
    // reports by going low.
    setBT2_PIO2(1);
    if (pio3High()) {
        puts("Cannot go to Host mode, no disconnect");
    } else {
        sys::usleep(PIO_PAUSE_US);
        uint8_t reply[BT2_HEAD_SIZE];
        int code = bt2Exchange(cmd_switch2host, sizeof cmd_switch2host, answer_switch2host, reply, sizeof reply);
        if (code == 0)
            return 1;
        printf("Cannot go to Host mode, error code %d\n", code);
    }
    // Both failures end here, so PIO2 stays high only when host mode was confirmed.
    setBT2_PIO2(0);
    return 0;
}

int setRunMode()
{
    uint8_t reply[BT2_HEAD_SIZE];
    int code = bt2Exchange(cmd_switch2run, sizeof cmd_switch2run, answer_switch2run, reply, sizeof reply);
    if (code != 0)
        printf("Cannot go to RUN mode, error code %d\n", code);
    setBT2_PIO2(0);
    return code == 0 ? 1 : 0;
}

int setBT2_PIO2(int on) { return MirelDirectWriteLong(on != 0 ? PIO2_SET : PIO2_CLEAR, PIO2_BIT); }

int readBT2_PIO3()
{
    // Starts at 0, so a read that stores nothing counts as low.
    uint32_t levels = 0;
    (void)MirelDirectReadLong(PIO3_LEVELS, &levels);
    return static_cast<int>(levels & PIO3_BIT);
}
