// SPDX-License-Identifier: MIT
// OpenSSL's AES-128-CBC over a file, the way a MAC uses it, for
// bench/sign_count.sh to count against checksign:
//
//   openssl_cbc KEY IV FILE read:SIZE|map:SIZE
//
// KEY and IV are 32 hexadecimal digits each. With read:SIZE the file is read
// through an unbuffered stream SIZE bytes at a time and each piece encrypted
// in place; with map:SIZE it is mapped, as checksign maps a regular file, and
// each SIZE bytes encrypted from the map into one SIZE-byte scratch buffer
// (AES_cbc_encrypt always writes its output). Either way AES_cbc_encrypt
// carries the chaining value on, and the last cipher block (the CBC-MAC) is
// printed in hexadecimal. The file's length must be a multiple of 16.
#include <openssl/aes.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

[[noreturn]] void fail(const char* message)
{
    fprintf(stderr, "openssl_cbc: %s\n", message);
    exit(1);
}

void parseHex(const char* text, unsigned char bytes[16])
{
    if (strlen(text) != 32)
        fail("KEY and IV are 32 hexadecimal digits");
    for (int i = 0; i < 16; ++i) {
        char pair[3] = {text[2 * i], text[2 * i + 1], '\0'};
        char* end = nullptr;
        bytes[i] = static_cast<unsigned char>(strtoul(pair, &end, 16));
        if (*end != '\0')
            fail("KEY and IV are 32 hexadecimal digits");
    }
}

// The file read SIZE bytes at a time into a buffer, encrypted in place.
void macByReads(const char* path, size_t size, const AES_KEY& schedule, unsigned char iv[16])
{
    FILE* file = fopen(path, "rb");
    if (file == nullptr)
        fail("cannot open FILE");
    setvbuf(file, nullptr, _IONBF, 0);
    std::vector<unsigned char> buffer(size);
    size_t got = 0;
    while ((got = fread(buffer.data(), 1, buffer.size(), file)) > 0) {
        if (got % 16 != 0)
            fail("the file's length is not a multiple of 16");
        AES_cbc_encrypt(buffer.data(), buffer.data(), got, &schedule, iv, AES_ENCRYPT);
    }
    if (ferror(file) != 0)
        fail("reading FILE failed");
    fclose(file);
}

// The file mapped, SIZE bytes at a time encrypted into a scratch buffer.
void macMapped(const char* path, size_t size, const AES_KEY& schedule, unsigned char iv[16])
{
    int fd = open(path, O_RDONLY);
    struct stat status {};
    if (fd < 0 || fstat(fd, &status) != 0)
        fail("cannot open FILE");
    auto length = static_cast<size_t>(status.st_size);
    if (length % 16 != 0)
        fail("the file's length is not a multiple of 16");
    if (length == 0)
        return;
    void* map = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED)
        fail("cannot map FILE");
    (void)madvise(map, length, MADV_SEQUENTIAL);
    const auto* content = static_cast<const unsigned char*>(map);
    std::vector<unsigned char> scratch(size);
    for (size_t done = 0; done < length; done += size)
        AES_cbc_encrypt(content + done, scratch.data(), std::min(size, length - done), &schedule, iv, AES_ENCRYPT);
    munmap(map, length);
    close(fd);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5)
        fail("usage: openssl_cbc KEY IV FILE read:SIZE|map:SIZE");
    unsigned char key[16];
    unsigned char iv[16];
    parseHex(argv[1], key);
    parseHex(argv[2], iv);
    const char* how = argv[4];
    bool mapped = strncmp(how, "map:", 4) == 0;
    if (!mapped && strncmp(how, "read:", 5) != 0)
        fail("read:SIZE or map:SIZE");
    long size = strtol(strchr(how, ':') + 1, nullptr, 10);
    if (size < 16 || size % 16 != 0)
        fail("SIZE is a positive multiple of 16");
    AES_KEY schedule;
    AES_set_encrypt_key(key, 128, &schedule);
    (mapped ? macMapped : macByReads)(argv[3], static_cast<size_t>(size), schedule, iv);
    // AES_cbc_encrypt leaves the last cipher block in the chaining value.
    for (unsigned char byte : iv)
        printf("%02x", byte);
    printf("\n");
    return 0;
}
