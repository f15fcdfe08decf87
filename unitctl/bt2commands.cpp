// SPDX-License-Identifier: MIT
#include "unitctl/bt2commands.h"

#include "unitctl/btconfig.h"
#include "unitctl/unitctl.h"

#include <cstdio>

namespace {

constexpr const char* BT2_LINE = "/dev/ttyAT2";
constexpr int BT2_SPEED = 38400;

constexpr int STATUS_DONE = 0;
constexpr int STATUS_NO_LINE = -2;
constexpr int STATUS_FAILED = -1;

// Room for any reply's data and its terminating NUL.
constexpr int READ_BUFFER = 80;
static_assert(READ_BUFFER > BT2_MAX_DATA);

// An operation of a command: above 0 on success.
using Operation = int (*)(int n, char** args);

struct Arguments {
    int required;         // -1: any number
    const char* missing;  // printed when the number differs
};

constexpr Arguments ANY = {-1, nullptr};
constexpr Arguments ONE_VALUE = {1, "Must provide the parameter (ms)"};
constexpr Arguments TWO_VALUES = {2, "Must provide the 2 parameters (ms)"};

// Open the line, host mode, the operation, run mode, close. A failure after
// host mode was tried still returns the module to run mode; when that
// return fails after a good operation, it is tried once more.
int bt2Sequence(int n, char** args, Arguments arguments, Operation operation)
{
    if (bt2_open(BT2_LINE, BT2_SPEED) == 0) {
        (void)fputs("Cannot open /dev/ttyAT2", stdout);  // no line end: the caller's next output follows
        return STATUS_NO_LINE;
    }
    if (arguments.required >= 0 && n != arguments.required) {
        puts(arguments.missing);
        bt2_close();
        return STATUS_DONE;
    }
    if (setHostMode() != 0 && operation(n, args) > 0 && setRunMode() != 0) {
        bt2_close();
        return STATUS_DONE;
    }
    setRunMode();
    bt2_close();
    return STATUS_FAILED;
}

int nameOperation(int n, char** args)
{
    char buffer[READ_BUFFER];
    return n == 1 ? setLocalName(args[0]) : readLocalName(buffer);
}

int macOperation(int, char**)
{
    uint8_t buffer[READ_BUFFER];
    return readMAC(buffer);
}

int articleOperation(int, char**)
{
    char buffer[READ_BUFFER];
    return readArticle(buffer);
}

int powerOperation(int n, char** args)
{
    if (n == 1)
        return setDefaultPower(static_cast<int16_t>(toNumber(args[0])));
    int16_t power = 0;
    return readDefaultPower(&power);
}

int rateOperation(int n, char** args)
{
    if (n == 1)
        return setSerialSettings(toNumber(args[0]));
    int32_t speed = 0;
    return readSerialSettings(&speed);
}

int linkTimeoutOperation(int, char** args) { return setLinkTimeout(toNumber(args[0])); }
int pageScanOperation(int, char** args) { return setPageScan(toNumber(args[0]), toNumber(args[1])); }
int inquiryScanOperation(int, char** args) { return setInqScan(toNumber(args[0]), toNumber(args[1])); }

}  // namespace

int bt2name(int n, char** args) { return bt2Sequence(n, args, ANY, nameOperation); }
int bt2mac(int n, char** args) { return bt2Sequence(n, args, ANY, macOperation); }
int bt2art(int n, char** args) { return bt2Sequence(n, args, ANY, articleOperation); }
int bt2power(int n, char** args) { return bt2Sequence(n, args, ANY, powerOperation); }
int bt2rate(int n, char** args) { return bt2Sequence(n, args, ANY, rateOperation); }
int bt2linktout(int n, char** args) { return bt2Sequence(n, args, ONE_VALUE, linkTimeoutOperation); }
int bt2pagescan(int n, char** args) { return bt2Sequence(n, args, TWO_VALUES, pageScanOperation); }
int bt2inquiryscan(int n, char** args) { return bt2Sequence(n, args, TWO_VALUES, inquiryScanOperation); }
