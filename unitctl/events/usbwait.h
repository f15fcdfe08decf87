// SPDX-License-Identifier: MIT
// The USB gadget wait: the one long-running job. While it waits for the
// gadget's uevent it feeds the watchdog, keeps the battery icon up to date
// and gives up on a flat battery or a held power button.
#pragma once

#include <cstdint>

// The gadget's attribute: 1 while a host has it connected.
constexpr const char* GADGET_CONNECTED = "/sys/devices/platform/at91_udc/gadget/connected";

// Waits for a uevent that carries `devpath`, `action` and `status`; returns
// `found` when it arrives, or silently when the gadget attribute reads
// `settled` once the listener is bound (the uevent went out before anyone
// listened); 254 on a flat battery or a held power button, 249 when a device
// reports an error, 250 when poll fails.
int32_t wait_uevent_powroff(const char* devpath, const char* action, const char* status, int32_t found,
                            int32_t settled);
