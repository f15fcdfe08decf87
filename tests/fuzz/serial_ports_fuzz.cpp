// SPDX-License-Identifier: MIT
// The serial port list from any content of the driver's proc file: no
// more names than room was given, each one "/dev/ttyS" and a port token
// that starts with a digit and fits the token's 16-byte buffer.
#include "tests/fuzz/support/scripted_board.h"
#include "util/utilserial.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* PORT_LIST = "/proc/tty/driver/serial";

constexpr size_t PORT_TOKEN_MAX = 16 - 2;  // NUL and colon dropped

bool wellFormed(const char* name)
{
    constexpr const char* PREFIX = "/dev/ttyS";
    if (strncmp(name, PREFIX, strlen(PREFIX)) != 0)
        return false;
    const char* port = name + strlen(PREFIX);
    return isdigit(static_cast<unsigned char>(*port)) != 0 && strlen(port) <= PORT_TOKEN_MAX;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    int capacity = data[0] % 8;
    fuzz::Plan plan;
    plan.files[PORT_LIST] = std::string(reinterpret_cast<const char*>(data + 1), size - 1);
    fuzz::begin(std::move(plan));
    std::vector<char*> list(static_cast<size_t>(capacity));
    int count = SerialGetPortList(list.data(), capacity);
    fuzz::end();
    if (count < 0 || count > capacity)
        abort();
    for (int i = 0; i < count; ++i) {
        if (!wellFormed(list[static_cast<size_t>(i)]))
            abort();
        free(list[static_cast<size_t>(i)]);
    }
    return 0;
}
