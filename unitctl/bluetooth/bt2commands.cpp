// SPDX-License-Identifier: MIT
#include "unitctl/bluetooth/bt2commands.h"

#include "unitctl/bluetooth/btconfig.h"
#include "unitctl/exitstatus.h"
#include "unitctl/unitctl.h"

#include <cstdio>

namespace {

constexpr const char* BT2_LINE = "/dev/ttyAT2";
constexpr int BT2_SPEED = 38400;

// Room for any reply's data and its terminating NUL.
constexpr int READ_BUFFER = 80;
static_assert(READ_BUFFER > BT2_MAX_DATA);

}  // namespace

// A failure after host mode was tried still returns the module to run mode;
// when that return fails after a good operation, it is tried once more.
int bt2Sequence(int n, char** args, const Bt2Rule& rule)
{
    if (bt2_open(BT2_LINE, BT2_SPEED) == 0) {
        (void)fputs("Cannot open /dev/ttyAT2", stdout);  // no line end: the caller's next output follows
        return STATUS_BT2_NO_LINE;
    }
    if (rule.required != BT2_ANY_COUNT && n != rule.required) {
        puts(rule.missing);
        bt2_close();
        return STATUS_BT2_DONE;
    }
    if (setHostMode() != 0 && rule.operation(n, args) > 0 && setRunMode() != 0) {
        bt2_close();
        return STATUS_BT2_DONE;
    }
    setRunMode();
    bt2_close();
    return STATUS_BT2_FAILED;
}

int bt2NameOperation(int n, char** args)
{
    char buffer[READ_BUFFER];
    return n == 1 ? setLocalName(args[0]) : readLocalName(buffer);
}

int bt2MacOperation(int, char**)
{
    uint8_t buffer[READ_BUFFER];
    return readMAC(buffer);
}

int bt2ArticleOperation(int, char**)
{
    char buffer[READ_BUFFER];
    return readArticle(buffer);
}

int bt2PowerOperation(int n, char** args)
{
    if (n == 1)
        return setDefaultPower(static_cast<int16_t>(toNumber(args[0])));
    int16_t power = 0;
    return readDefaultPower(&power);
}

int bt2RateOperation(int n, char** args)
{
    if (n == 1)
        return setSerialSettings(toNumber(args[0]));
    int32_t speed = 0;
    return readSerialSettings(&speed);
}

int bt2LinkTimeoutOperation(int, char** args) { return setLinkTimeout(toNumber(args[0])); }
int bt2PageScanOperation(int, char** args) { return setPageScan(toNumber(args[0]), toNumber(args[1])); }
int bt2InquiryScanOperation(int, char** args) { return setInqScan(toNumber(args[0]), toNumber(args[1])); }
