// SPDX-License-Identifier: MIT
#include "unitctl/events/usbdrive.h"

#include "unitctl/battery/lioncharge.h"
#include "unitctl/events/uevent.h"
#include "unitctl/exitstatus.h"
#include "util/utilmirel.h"

#include <cstdio>

namespace {

// Turns the USB port into a host, waits for a drive to appear and turns it back when none does.
// After a success the port stays powered in host mode until DisconnectUsbDrive is called.
constexpr uint8_t USB_HOST_PORT_MODULE = 11;
constexpr int CHARGER_HOST_MODE = 0x50;
constexpr int CHARGER_DEVICE_MODE = 0x70;

constexpr const char* USB_DEVICE_ADDED = "add@/devices/platform/at91_ohci/usb1/1-1";
constexpr const char* DISK_ADDED = "add@/block/sda";
constexpr int32_t DISK_TIMEOUT_MS = 10000;

}  // namespace

int32_t CheckUSBDrive(int32_t timeout)
{
    if ((getPowerStatus() & POWER_USB_IN_USE) != 0) {
        puts("USB in use !!");
        return STATUS_NO_DRIVE;
    }
    MirelBattery(CHARGER_HOST_MODE);
    MirelIoctlWrite(MIRELIOC_USBMODE, MIREL_USB_HOST);
    MirelModulePower(USB_HOST_PORT_MODULE, 1);
    // The disk wait starts only after the device event, so a timeout of 5000 can add up to 15
    // seconds in all.
    if (wait_ueventstr(USB_DEVICE_ADDED, timeout) == 1 && wait_ueventstr(DISK_ADDED, DISK_TIMEOUT_MS) == 1)
        return STATUS_DRIVE_FOUND;
    DisconnectUsbDrive();
    return STATUS_NO_DRIVE;
}

int DisconnectUsbDrive()
{
    // Port power goes off before the controller returns to device mode.
    MirelModulePower(USB_HOST_PORT_MODULE, 0);
    MirelIoctlWrite(MIRELIOC_USBMODE, MIREL_USB_DEVICE);
    return MirelBattery(CHARGER_DEVICE_MODE);
}
