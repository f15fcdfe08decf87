// SPDX-License-Identifier: MIT
// OpenSSL's AES-128-CBC over a file, the way a MAC uses it, for
// bench/sign_count.sh to count against checksign:
//
//   openssl_cbc KEY IV FILE READ_SIZE
//
// KEY and IV are 32 hexadecimal digits each. The file is read as checksign
// reads it, through an unbuffered stream READ_SIZE bytes at a time, and each
// piece encrypted in place with AES_cbc_encrypt, the chaining value carried
// on; the last cipher block (the CBC-MAC) is printed in hexadecimal. The
// file's length must be a multiple of 16.
#include <openssl/aes.h>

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

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5)
        fail("usage: openssl_cbc KEY IV FILE READ_SIZE");
    unsigned char key[16];
    unsigned char iv[16];
    parseHex(argv[1], key);
    parseHex(argv[2], iv);
    long readSize = strtol(argv[4], nullptr, 10);
    if (readSize < 16 || readSize % 16 != 0)
        fail("READ_SIZE is a positive multiple of 16");
    FILE* file = fopen(argv[3], "rb");
    if (file == nullptr)
        fail("cannot open FILE");
    setvbuf(file, nullptr, _IONBF, 0);
    AES_KEY schedule;
    AES_set_encrypt_key(key, 128, &schedule);
    std::vector<unsigned char> buffer(static_cast<size_t>(readSize));
    unsigned char last[16] = {};
    size_t got = 0;
    while ((got = fread(buffer.data(), 1, buffer.size(), file)) > 0) {
        if (got % 16 != 0)
            fail("the file's length is not a multiple of 16");
        AES_cbc_encrypt(buffer.data(), buffer.data(), got, &schedule, iv, AES_ENCRYPT);
        memcpy(last, buffer.data() + got - 16, 16);
    }
    if (ferror(file) != 0)
        fail("reading FILE failed");
    fclose(file);
    for (unsigned char byte : last)
        printf("%02x", byte);
    printf("\n");
    return 0;
}
