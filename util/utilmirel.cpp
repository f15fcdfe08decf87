// SPDX-License-Identifier: MIT
#include "util/utilmirel.h"

#include "platform/sys.h"

#include <fcntl.h>
#include <linux/watchdog.h>
#include <cstdio>

// Wraps two device nodes, the board I/O driver and the kernel watchdog. Board requests share the
// descriptor iMirelDev, so MirelOpenAtomic must succeed first; they pass through MirelIoctlWrite,
// which refuses while it is -1, except that the relay and LED setters call ioctl directly. The
// watchdog calls that send a request on g_iWDFD open it on demand, while MirelWatchdogKick opens a
// descriptor of its own. These asserts stop the build where the watchdog codes or open flags have
// other values.
static_assert(WDIOC_KEEPALIVE == 0x80045705 && (O_WRONLY | O_NONBLOCK) == 0x801);
static_assert(WDIOC_SETTIMEOUT == 0xC0045706);
static_assert(WDIOC_SETOPTIONS == 0x80045704);

int iMirelDev = -1;
int g_iWDFD = -1;

namespace {

// Folds the ioctl result to 0 or -1: a positive result counts as failure too, so a request that
// answers through its return value cannot go through here.
int request(int fd, uint32_t code, unsigned long arg) { return sys::ioctl(fd, code, arg) == 0 ? 0 : -1; }

int directWrite(uint32_t address, uint32_t value, uint8_t width)
{
    // The braces zero the reserved bytes as well, so the driver is not handed stray stack
    // contents. The record need only live until the ioctl returns.
    MirelDirectAccess access{};
    access.address = address;
    access.value = value;
    access.width = width;
    return MirelIoctlWrite(MIRELIOC_DIRECTWRITE, reinterpret_cast<unsigned long>(&access));
}

// The driver returns the register right-aligned in `value`; only `width`
// bytes of it are ours.
int directRead(uint32_t address, uint8_t width, uint32_t* value)
{
    MirelDirectAccess access{};
    access.address = address;
    access.width = width;
    if (MirelIoctlWrite(MIRELIOC_DIRECTREAD, reinterpret_cast<unsigned long>(&access)) != 0)
        return -1;
    *value = access.value;
    return 0;
}

int moduleControl(uint32_t code, uint8_t module, int value)
{
    MirelModuleControl control{};
    control.module = module;
    control.value = value;
    return MirelIoctlWrite(code, reinterpret_cast<unsigned long>(&control));
}

// Opens the watchdog unless it is open already, then arms the magic close
// so that closing the descriptor does not reset the board.
int watchdogReady()
{
    if (g_iWDFD != -1)
        return 0;
    g_iWDFD = sys::open("/dev/watchdog", O_RDWR);
    if (g_iWDFD < 0) {
        // The open test above compares with exactly -1, so any other negative result kept here
        // would pass for an open watchdog on the next call.
        g_iWDFD = -1;
        puts("Can't open /dev/watchdog");
        return -1;
    }
    (void)sys::write(g_iWDFD, "V", 1);
    return 0;
}

int watchdogRequest(uint32_t code, int argument)
{
    if (watchdogReady() != 0)
        return -1;
    // Passes the address of the by-value parameter. WDIOC_SETTIMEOUT may write back the time-out
    // actually set; that lands in this copy and the caller does not see it.
    return request(g_iWDFD, code, reinterpret_cast<unsigned long>(&argument));
}

}  // namespace

int MirelOpenAtomic()
{
    int fd = sys::open("/dev/mirelio", O_RDWR);
    if (fd < 0) {
        puts("Can't open /dev/mirelio");
        return -1;
    }
    // Stored only after the open succeeded, so a failed attempt leaves the previous descriptor in
    // place.
    iMirelDev = fd;
    return 0;
}

int MirelCloseAtomic()
{
    if (iMirelDev >= 0)
        sys::close(iMirelDev);
    iMirelDev = -1;
    return 0;
}

int MirelIoctlWrite(uint32_t code, unsigned long arg)
{
    if (iMirelDev < 0)
        return -1;
    return request(iMirelDev, code, arg);
}

int MirelTxEnable() { return 0; }

int MirelPowerStatus(uint32_t* status)
{
    return MirelIoctlWrite(MIRELIOC_POWERSTATUS, reinterpret_cast<unsigned long>(status));
}

int MirelBatteryAdc(unsigned long arg) { return MirelIoctlWrite(MIRELIOC_BATTERYADC, arg); }

// The mask itself travels as the argument, not a pointer to it.
int MirelBattery(int mask) { return MirelIoctlWrite(MIRELIOC_BATTERY, static_cast<unsigned long>(mask)); }

int MirelModuleReset(uint8_t module, int value) { return moduleControl(MIRELIOC_MODULERESET, module, value); }

int MirelModulePower(uint8_t module, int value) { return moduleControl(MIRELIOC_MODULEPOWER, module, value); }

int MirelGetSwitch(uint8_t* state)
{
    // The request declares a 4-byte result but the caller supplies one byte, so a local word takes
    // it and the low byte is copied: 0x0103 gives 0x03.
    uint32_t word = 0;
    if (MirelIoctlWrite(MIRELIOC_GETSWITCH, reinterpret_cast<unsigned long>(&word)) != 0)
        return -1;
    *state = static_cast<uint8_t>(word);
    return 0;
}

int MirelGetLed(uint32_t* state)
{
    uint32_t word = 0;
    if (MirelIoctlWrite(MIRELIOC_GETLED, reinterpret_cast<unsigned long>(&word)) != 0)
        return -1;
    *state = word;
    return 0;
}

int MirelDirectWriteLong(uint32_t address, uint32_t value) { return directWrite(address, value, 4); }
int MirelDirectWriteShort(uint32_t address, uint32_t value) { return directWrite(address, value, 2); }
int MirelDirectWrite(uint32_t address, uint32_t value) { return directWrite(address, value, 1); }

int MirelDirectReadLong(uint32_t address, uint32_t* value) { return directRead(address, 4, value); }

int MirelDirectReadShort(uint32_t address, uint16_t* value)
{
    // Reading through a full word keeps the caller's 16 bits from being overrun; the cast drops
    // the upper half, so 0x12345678 gives 0x5678.
    uint32_t word = 0;
    if (directRead(address, 2, &word) != 0)
        return -1;
    *value = static_cast<uint16_t>(word);
    return 0;
}

int MirelDirectRead(uint32_t address, uint8_t* value)
{
    uint32_t word = 0;
    if (directRead(address, 1, &word) != 0)
        return -1;
    *value = static_cast<uint8_t>(word);
    return 0;
}

int MirelBatteryCharge(unsigned long arg)
{
    puts("MirelBatteryCharge\r");
    return MirelIoctlWrite(MIRELIOC_BATTERYCHARGE, arg);
}

int MirelSetRelay(int state)
{
    // Calls ioctl directly rather than through MirelIoctlWrite, which would reduce the result to 0
    // or -1 before it could be printed.
    int result = sys::ioctl(iMirelDev, MIRELIOC_SETRELAY, static_cast<unsigned long>(state));
    if (result != 0) {
        printf("Error %d setting relay\n", result);
        return -1;
    }
    return 0;
}

int MirelSetLed(int state)
{
    int result = sys::ioctl(iMirelDev, MIRELIOC_SETLED, static_cast<unsigned long>(state));
    if (result != 0) {
        printf("Error %d setting led\n", result);
        return -1;
    }
    return 0;
}

int MirelWatchdogOpen() { return watchdogReady(); }

int MirelWatchdogTrig()
{
    if (watchdogReady() != 0)
        return -1;
    // Keeps alive by ioctl, not by a write: a write without "V" would disarm the magic close set
    // at opening.
    return request(g_iWDFD, WDIOC_KEEPALIVE, 0);
}

void MirelWatchdogKick()
{
    int fd = sys::open("/dev/watchdog", O_WRONLY | O_NONBLOCK);
    if (fd < 0)
        return;
    int unused = 0;
    sys::ioctl(fd, WDIOC_KEEPALIVE, &unused);
    sys::close(fd);
}

int MirelWatchdogSetCounter(int seconds) { return watchdogRequest(WDIOC_SETTIMEOUT, seconds); }

int MirelWatchdogEnable(unsigned enable)
{
    // Checked before watchdogRequest, so a bad value does not even open the watchdog.
    if (enable > 1)
        return -1;
    return watchdogRequest(WDIOC_SETOPTIONS, enable == 1 ? WDIOS_ENABLECARD : WDIOS_DISABLECARD);
}

int MirelWatchdogClose()
{
    if (g_iWDFD >= 0)
        sys::close(g_iWDFD);
    // Back to -1 so that a second close does nothing and the next request opens the device afresh.
    g_iWDFD = -1;
    return 0;
}
