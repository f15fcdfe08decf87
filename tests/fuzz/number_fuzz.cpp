// SPDX-License-Identifier: MIT
// Numbers from outside: the argument conversion and the small sysfs file
// read. Both must agree with the board's 32-bit strtol (saturating at the
// range's ends), and the file read must stay inside its buffer whatever the
// file holds.
#include "tests/fuzz/support/scripted_board.h"
#include "unitctl/unitctl.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

constexpr const char* ATTRIBUTE = "/sys/devices/platform/at91_udc/gadget/connected";
constexpr size_t ATTRIBUTE_READ = 255;  // the most one read of the attribute takes

// strtol with a 32-bit long, as on the board.
int32_t boardStrtol(const char* text)
{
    errno = 0;
    long long value = strtoll(text, nullptr, 10);
    if (value > INT32_MAX || (errno == ERANGE && value > 0))
        return INT32_MAX;
    if (value < INT32_MIN || (errno == ERANGE && value < 0))
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    if (toNumber(text.c_str()) != boardStrtol(text.c_str()))
        abort();

    fuzz::Plan plan;
    plan.files[ATTRIBUTE] = text;
    fuzz::begin(std::move(plan));
    int32_t value = file_to_int(ATTRIBUTE);
    fuzz::end();
    std::string head = text.substr(0, ATTRIBUTE_READ);
    int32_t expected = head.empty() ? -2 : boardStrtol(head.c_str());
    if (value != expected)
        abort();
    return 0;
}
