/*
 * Takes the USB line back to device mode in three fixed steps, with port power cut before the mode
 * changes.
 */
#include "unitctl/usbdrive.h"

#include "util/utilmirel.h"

namespace {

constexpr uint8_t USB_HOST_PORT_MODULE = 11;
constexpr int CHARGER_DEVICE_MODE = 0x70;

}  // namespace

int DisconnectUsbDrive()
{
    MirelModulePower(USB_HOST_PORT_MODULE, 0);
    MirelIoctlWrite(MIRELIOC_USBMODE, MIREL_USB_DEVICE);
    return MirelBattery(CHARGER_DEVICE_MODE);
}
