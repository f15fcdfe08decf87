// SPDX-License-Identifier: MIT
// Board I/O driver ("/dev/mirelio") and the kernel watchdog.
#pragma once

#include <linux/ioctl.h>
#include <cstddef>
#include <cstdint>

// Register access record, as the driver reads it (12 bytes).
struct MirelDirectAccess {
    uint32_t address;  // full physical address
    uint32_t value;    // low `width` bytes count
    uint8_t width;     // 1, 2 or 4
    uint8_t reserved[3];
};
static_assert(sizeof(MirelDirectAccess) == 12);
static_assert(offsetof(MirelDirectAccess, address) == 0);
static_assert(offsetof(MirelDirectAccess, value) == 4);
static_assert(offsetof(MirelDirectAccess, width) == 8);

// Module power and reset record (8 bytes).
struct MirelModuleControl {
    uint8_t module;
    uint8_t reserved[3];
    int32_t value;
};
static_assert(sizeof(MirelModuleControl) == 8);
static_assert(offsetof(MirelModuleControl, module) == 0);
static_assert(offsetof(MirelModuleControl, value) == 4);

// Every request declares a 4-byte argument, whatever is really passed.
#define MIRELIO_MAGIC 'Y'
constexpr uint32_t MIRELIOC_SETLED = _IOW(MIRELIO_MAGIC, 1, int32_t);
constexpr uint32_t MIRELIOC_GETLED = _IOR(MIRELIO_MAGIC, 2, int32_t);
constexpr uint32_t MIRELIOC_GETSWITCH = _IOR(MIRELIO_MAGIC, 3, int32_t);
constexpr uint32_t MIRELIOC_DIRECTREAD = _IOR(MIRELIO_MAGIC, 7, int32_t);
constexpr uint32_t MIRELIOC_DIRECTWRITE = _IOW(MIRELIO_MAGIC, 8, int32_t);
constexpr uint32_t MIRELIOC_MODULEPOWER = _IOW(MIRELIO_MAGIC, 12, int32_t);
constexpr uint32_t MIRELIOC_MODULERESET = _IOW(MIRELIO_MAGIC, 13, int32_t);
constexpr uint32_t MIRELIOC_BATTERY = _IOW(MIRELIO_MAGIC, 14, int32_t);
constexpr uint32_t MIRELIOC_POWERSTATUS = _IOR(MIRELIO_MAGIC, 15, int32_t);
constexpr uint32_t MIRELIOC_SETRELAY = _IOW(MIRELIO_MAGIC, 16, int32_t);
constexpr uint32_t MIRELIOC_BATTERYCHARGE = _IOR(MIRELIO_MAGIC, 19, int32_t);
constexpr uint32_t MIRELIOC_BATTERYADC = _IOR(MIRELIO_MAGIC, 20, int32_t);
constexpr uint32_t MIRELIOC_USBMODE = _IOW(MIRELIO_MAGIC, 32, int32_t);

static_assert(MIRELIOC_SETLED == 0x40045901 && MIRELIOC_GETLED == 0x80045902);
static_assert(MIRELIOC_GETSWITCH == 0x80045903);
static_assert(MIRELIOC_DIRECTREAD == 0x80045907 && MIRELIOC_DIRECTWRITE == 0x40045908);
static_assert(MIRELIOC_MODULEPOWER == 0x4004590C && MIRELIOC_MODULERESET == 0x4004590D);
static_assert(MIRELIOC_BATTERY == 0x4004590E && MIRELIOC_POWERSTATUS == 0x8004590F);
static_assert(MIRELIOC_SETRELAY == 0x40045910);
static_assert(MIRELIOC_BATTERYCHARGE == 0x80045913 && MIRELIOC_BATTERYADC == 0x80045914);
static_assert(MIRELIOC_USBMODE == 0x40045920);

// USB line modes for MIRELIOC_USBMODE.
constexpr unsigned long MIREL_USB_DEVICE = 1;
constexpr unsigned long MIREL_USB_HOST = 2;

// AT91 parallel I/O controllers and their register offsets.
constexpr uint32_t PIOA_BASE = 0xFFFFF400;
constexpr uint32_t PIOB_BASE = 0xFFFFF600;
constexpr uint32_t PIOC_BASE = 0xFFFFF800;
constexpr uint32_t PIOD_BASE = 0xFFFFFA00;
constexpr uint32_t PIO_SODR = 0x30;  // set output data
constexpr uint32_t PIO_CODR = 0x34;  // clear output data
constexpr uint32_t PIO_PDSR = 0x3C;  // pin data status (levels)

// The open board I/O device, -1 while closed; the calls below use it.
extern int iMirelDev;
// The watchdog held open by MirelWatchdogOpen, -1 while closed.
extern int g_iWDFD;

// Opens /dev/mirelio into iMirelDev. Returns 0, or -1 after printing
// "Can't open /dev/mirelio" (iMirelDev unchanged).
int MirelOpenAtomic();
// Closes iMirelDev if open and sets it to -1. Returns 0.
int MirelCloseAtomic();
// Issues `request` on iMirelDev with `arg` as its argument. Returns 0, or -1
// when the device is not open or the driver refuses. Prints nothing; the
// request wrappers below have the same contract unless they say otherwise.
int MirelIoctlWrite(uint32_t request, unsigned long arg);
// Nothing to do on this board. Returns 0.
int MirelTxEnable();
// Stores the power status word in *status.
int MirelPowerStatus(uint32_t* status);
// The battery ADC request; `arg` points at the driver's result word.
int MirelBatteryAdc(unsigned long arg);
// Sets the battery mask word.
int MirelBattery(int mask);
// Resets or powers one module (MirelModuleControl record).
int MirelModuleReset(uint8_t module, int value);
int MirelModulePower(uint8_t module, int value);
// Store the switch byte or the LED word; the output is untouched on -1.
int MirelGetSwitch(uint8_t* state);
int MirelGetLed(uint32_t* state);
// Register writes of 4, 2 and 1 bytes at a physical address.
int MirelDirectWriteLong(uint32_t address, uint32_t value);
int MirelDirectWriteShort(uint32_t address, uint32_t value);
int MirelDirectWrite(uint32_t address, uint32_t value);
// Register reads of 4, 2 and 1 bytes; the output is untouched on -1.
int MirelDirectReadLong(uint32_t address, uint32_t* value);
int MirelDirectReadShort(uint32_t address, uint16_t* value);
int MirelDirectRead(uint32_t address, uint8_t* value);
// Prints "MirelBatteryCharge\r" and a line end, then the charge request;
// `arg` points at the driver's result word.
int MirelBatteryCharge(unsigned long arg);
// Set the relay or the LEDs. Returns 0, or -1 after printing
// "Error <result> setting relay" (or "led").
int MirelSetRelay(int state);
int MirelSetLed(int state);

// Opens /dev/watchdog into g_iWDFD unless it is open, and arms its magic
// close ("V") so that closing it does not reset the board. Returns 0, or -1
// after printing "Can't open /dev/watchdog".
int MirelWatchdogOpen();
// One keep-alive on g_iWDFD, opening it first as MirelWatchdogOpen does.
// Returns 0, or -1 (not opened, or the request failed).
int MirelWatchdogTrig();
// One keep-alive on a descriptor of its own, opened and closed around it;
// a missing watchdog is skipped without a word.
void MirelWatchdogKick();
// Sets the time-out in seconds on g_iWDFD, opening it first. Returns 0 or -1.
int MirelWatchdogSetCounter(int seconds);
// 1 enables, 0 disables the watchdog card; anything else returns -1 without
// a request. Opens g_iWDFD first. Returns 0 or -1.
int MirelWatchdogEnable(unsigned enable);
// Closes g_iWDFD if open and sets it to -1. Returns 0.
int MirelWatchdogClose();
