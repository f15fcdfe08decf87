// SPDX-License-Identifier: MIT
// USB line: host-mode drive check and the return to device mode.
#pragma once

#include <cstdint>

// Switches the line to host mode with port power and waits `timeout` ms for
// a USB device, then 10 s for its disk. 1: a drive is there, the line stays
// in host mode; 0: no drive (the line is back in device mode), or the line
// is in use and was left alone.
int32_t CheckUSBDrive(int32_t timeout);

// Port power off, line to device mode, charger mask for device mode.
// Returns the result of the last step.
int DisconnectUsbDrive();
