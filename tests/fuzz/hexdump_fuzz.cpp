// SPDX-License-Identifier: MIT
// The hex dump of any bytes: it reads only the bytes it is given, and every
// byte it shows takes its three columns.
#include "util/utildebug.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    int showChars = data[0] & 1;
    std::vector<uint8_t> bytes(data + 1, data + size);
    char* text = nullptr;
    size_t length = 0;
    FILE* out = open_memstream(&text, &length);
    if (out == nullptr)
        return 0;
    FileDumpData(out, bytes.data(), static_cast<unsigned>(bytes.size()), showChars);
    fclose(out);
    // Per line an address of at most 18 characters and ": ", then three
    // columns a byte.
    size_t lines = bytes.size() / 16 + 1;
    if (length > lines * (18 + 2 + 1) + 3 * bytes.size() || length == 0 || text[length - 1] != '\n')
        abort();
    free(text);
    return 0;
}
