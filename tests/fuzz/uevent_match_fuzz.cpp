// SPDX-License-Identifier: MIT
// The uevent matcher on arbitrary datagrams: it reads only the bytes it is
// given (the buffer is exactly the datagram, so ASan sees any read past
// it), and a match needs each key as a whole string of the message.
#include "unitctl/events/uevent.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Whether `key` is one of the NUL-separated strings of the message, the
// last one possibly unterminated.
bool hasString(const std::vector<char>& message, const char* key)
{
    size_t keyLength = strlen(key);
    for (size_t at = 0; at < message.size();) {
        size_t end = at;
        while (end < message.size() && message[end] != '\0')
            ++end;
        if (end - at == keyLength && memcmp(message.data() + at, key, keyLength) == 0)
            return true;
        at = end + 1;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static UeventKeys keys = ueventKeysBuild("/devices/platform/at91_udc/gadget", "change", "connected");
    // The receive buffer of the tool is never null, even for an empty datagram.
    std::vector<char> message(data, data + size);
    message.reserve(1);
    unsigned mask = ueventMatch(message.data(), message.size(), &keys);
    if (mask > UEVENT_MATCHED)
        abort();
    bool all = hasString(message, keys.devpath) && hasString(message, keys.action) && hasString(message, keys.status);
    if (all && mask != UEVENT_MATCHED)
        abort();  // a message that carries every key must match
    (void)ueventHeaderIs(message.data(), message.size(), "add@/block/sda");
    return 0;
}
