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

extern int iMirelDev;
extern int g_iWDFD;

int MirelOpenAtomic();
int MirelCloseAtomic();
int MirelIoctlWrite(uint32_t request, unsigned long arg);
int MirelTxEnable();
int MirelPowerStatus(uint32_t* status);
int MirelBatteryAdc(unsigned long arg);
int MirelBattery(int mask);
int MirelModuleReset(uint8_t module, int value);
int MirelModulePower(uint8_t module, int value);
int MirelGetSwitch(uint8_t* state);
int MirelGetLed(uint32_t* state);
int MirelDirectWriteLong(uint32_t address, uint32_t value);
int MirelDirectWriteShort(uint32_t address, uint32_t value);
int MirelDirectWrite(uint32_t address, uint32_t value);
int MirelDirectReadLong(uint32_t address, uint32_t* value);
int MirelDirectReadShort(uint32_t address, uint16_t* value);
int MirelDirectRead(uint32_t address, uint8_t* value);
int MirelBatteryCharge(unsigned long arg);
int MirelSetRelay(int state);
int MirelSetLed(int state);

int MirelWatchdogOpen();
int MirelWatchdogTrig();
// One keep-alive on a descriptor of its own, opened and closed around it;
// a missing watchdog is skipped without a word.
void MirelWatchdogKick();
int MirelWatchdogSetCounter(int seconds);
int MirelWatchdogEnable(unsigned enable);
int MirelWatchdogClose();
