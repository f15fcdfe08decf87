// USB line: host-mode drive check and the return to device mode.
#pragma once

// Port power off, line to device mode, charger mask for device mode.
// Returns the result of the last step.
int DisconnectUsbDrive();
