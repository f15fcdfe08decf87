// SPDX-License-Identifier: MIT
#include "util/utildebug.h"

#include <cctype>

namespace {

// A short last line is judged by the bytes it has: the scan stops at `length` as well as after 16
// bytes.
bool zeroFrom(const unsigned char* bytes, unsigned from, unsigned length)
{
    for (unsigned i = from; i < length && i < from + 16; ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

void printByte(FILE* out, unsigned char byte, int showChars)
{
    // Both forms are three columns wide, which keeps the bytes aligned.
    if (showChars && isprint(byte))
        fprintf(out, " %c ", byte);
    else
        fprintf(out, " %02x", byte);
}

}  // namespace

// Once a whole line of zeros has been shown, later zero lines add nothing
// and are left out, so a mostly empty buffer stays short.
void FileDumpData(FILE* out, const void* data, unsigned length, int showChars)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    fprintf(out, "%p: ", data);
    bool suppress = false;
    for (unsigned i = 0; i < length; ++i) {
        if (i % 16 == 0) {
            bool zero = zeroFrom(bytes, i, length);
            if (suppress && zero) {
                // With the loop's own increment this moves on 16 bytes, to the start of the next
                // line.
                i += 15;
                continue;
            }
            // Only a full line of 16 zeros turns suppression on, and nothing turns it off. Of 40
            // zero bytes, the line at offset 0 is shown and those at 16 and 32 are left out.
            if (zero && length - i >= 16)
                suppress = true;
            if (i != 0)
                fprintf(out, "\n%p: ", static_cast<const void*>(bytes + i));
        }
        printByte(out, bytes[i], showChars);
    }
    fputc('\n', out);
}

void DumpData(const void* data, unsigned length, int showChars) { FileDumpData(stderr, data, length, showChars); }

void FileDumpDataName(const char* path, const void* data, unsigned length, int showChars)
{
    // An existing file is overwritten; one that can't be opened is passed over without a message.
    FILE* out = fopen(path, "wt");
    if (out == nullptr)
        return;
    FileDumpData(out, data, length, showChars);
    fclose(out);
}

void FileDumpDataBin(const char* path, const void* data, unsigned length)
{
    FILE* out = fopen(path, "wb");
    if (out == nullptr)
        return;
    fwrite(data, 1, length, out);
    fclose(out);
}
