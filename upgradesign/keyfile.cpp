// SPDX-License-Identifier: MIT
#include "upgradesign/keyfile.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

constexpr size_t HEX_DIGITS = 32;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The line without its line end, a CR before it, and blanks around it.
std::string_view trimmed(std::string_view line)
{
    if (!line.empty() && line.back() == '\n')
        line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    while (!line.empty() && isBlank(line.front()))
        line.remove_prefix(1);
    while (!line.empty() && isBlank(line.back()))
        line.remove_suffix(1);
    return line;
}

bool parseHex(std::string_view text, uint8_t out[16])
{
    if (text.size() != HEX_DIGITS)
        return false;
    for (size_t i = 0; i < HEX_DIGITS; i += 2) {
        // Two digits exactly: from_chars takes no sign, prefix or blank.
        const char* end = text.data() + i + 2;
        if (std::from_chars(text.data() + i, end, out[i / 2], 16).ptr != end)
            return false;
    }
    return true;
}

// Reads the lines of an open key file; the caller owns and clears `line`.
bool readPair(FILE* file, const char* path, char*& line, size_t& capacity, uint8_t* values[2])
{
    static const char* const NAMES[2] = {"the key", "the initial chaining value"};
    unsigned lineNumber = 0;
    unsigned found = 0;
    ssize_t length;
    while ((length = getline(&line, &capacity, file)) >= 0) {
        ++lineNumber;
        std::string_view text = trimmed(std::string_view(line, static_cast<size_t>(length)));
        if (text.empty() || text.front() == '#')
            continue;
        if (found == 2) {
            fprintf(stderr, "upgradesign: %s:%u: a third value: the file holds the key and the chaining value only\n",
                    path, lineNumber);
            return false;
        }
        if (!parseHex(text, values[found])) {
            fprintf(stderr, "upgradesign: %s:%u: %s is not 32 hexadecimal digits\n", path, lineNumber, NAMES[found]);
            return false;
        }
        ++found;
    }
    if (ferror(file)) {
        fprintf(stderr, "upgradesign: %s: can't read the key file: %s\n", path, strerror(errno));
        return false;
    }
    if (lineNumber == 0) {
        fprintf(stderr, "upgradesign: %s: the key file is empty\n", path);
        return false;
    }
    if (found < 2) {
        fprintf(stderr, "upgradesign: %s:%u: the file ends without %s\n", path, lineNumber, NAMES[found]);
        return false;
    }
    return true;
}

}  // namespace

bool ReadSignKeyFile(const char* path, uint8_t iv[16], uint8_t key[16])
{
    FILE* file = fopen(path, "rb");
    if (file == nullptr) {
        fprintf(stderr, "upgradesign: can't open the key file %s: %s\n", path, strerror(errno));
        return false;
    }
    // The key passes through the stream's buffer and the line buffer: both
    // are ours, and cleared before they go.
    char buffer[BUFSIZ];
    setvbuf(file, buffer, _IOFBF, sizeof buffer);
    char* line = nullptr;
    size_t capacity = 0;
    uint8_t* values[2] = {key, iv};
    bool ok = readPair(file, path, line, capacity, values);
    if (line != nullptr)
        explicit_bzero(line, capacity);
    free(line);
    (void)fclose(file);  // read only: nothing to lose
    explicit_bzero(buffer, sizeof buffer);
    return ok;
}
