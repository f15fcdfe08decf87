// SPDX-License-Identifier: MIT
#include "upgradesign/keyfile.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

constexpr size_t HEX_DIGITS = 32;
constexpr size_t KEY_FILE_LIMIT = 4096;  // bytes; the same limit as configure's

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

// The pair in the text of a key file; the caller clears the text.
bool parsePair(std::string_view text, const char* path, uint8_t* values[2])
{
    static const char* const NAMES[2] = {"the key", "the initial chaining value"};
    unsigned lineNumber = 0;
    unsigned found = 0;
    while (!text.empty()) {
        ++lineNumber;
        size_t end = text.find('\n');
        size_t length = end == std::string_view::npos ? text.size() : end + 1;
        std::string_view line = trimmed(text.substr(0, length));
        text.remove_prefix(length);
        if (line.empty() || line.front() == '#')
            continue;
        if (found == 2) {
            fprintf(stderr, "upgradesign: %s:%u: a third value: the file holds the key and the chaining value only\n",
                    path, lineNumber);
            return false;
        }
        if (!parseHex(line, values[found])) {
            fprintf(stderr, "upgradesign: %s:%u: %s is not 32 hexadecimal digits\n", path, lineNumber, NAMES[found]);
            return false;
        }
        ++found;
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

ssize_t ReadKeyText(int fd, const char* path, char* text, size_t size)
{
    size_t got = 0;
    while (got < size) {
        ssize_t n = read(fd, text + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            fprintf(stderr, "upgradesign: %s: can't read the key file: %s\n", path, strerror(errno));
            return -1;
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    if (got == size) {
        fprintf(stderr, "upgradesign: %s: over %zu bytes, too large for a key file\n", path, size - 1);
        return -1;
    }
    return static_cast<ssize_t>(got);
}

bool ReadSignKeyFile(const char* path, uint8_t iv[16], uint8_t key[16])
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "upgradesign: can't open the key file %s: %s\n", path, strerror(errno));
        return false;
    }
    // Read with read(2) straight into one buffer, cleared before it goes: a
    // stream would keep a copy of the text in a buffer of its own. A file
    // over the limit (a device, a mistaken path) is never read further than
    // one byte past it.
    char text[KEY_FILE_LIMIT + 1];
    ssize_t length = ReadKeyText(fd, path, text, sizeof text);
    (void)close(fd);  // read only: nothing to lose
    uint8_t* values[2] = {key, iv};
    bool ok = length >= 0 && parsePair(std::string_view(text, static_cast<size_t>(length)), path, values);
    explicit_bzero(text, sizeof text);
    return ok;
}
