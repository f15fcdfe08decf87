// SPDX-License-Identifier: MIT
// Upgrade files of any content against an independent CBC-MAC: OpenSSL's
// AES-128-CBC over the chunk stream that the stored format defines (each
// chunk of 512 bytes; a short last chunk completed with the bytes of the
// chunk before it, zeros when there is none). The check of a file whose
// header carries that MAC must pass, and fail for any other header.
//
// Input: the header (512 bytes; the tag is forced on most runs, and the
// right signature put in when the third byte is even; the content is mapped
// when the first reserved byte, at 18, is even, else read), then the content.
#include "unitctl/signing/upgradecmd.h"
#include "unitctl/signing/vensaupgrade.h"

#include <openssl/evp.h>
#include <sys/mman.h>
#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t CHUNK = 512;

std::vector<uint8_t> chunkStream(const uint8_t* content, size_t size)
{
    std::vector<uint8_t> stream;
    std::vector<uint8_t> chunk(CHUNK, 0);
    for (size_t at = 0; at < size; at += CHUNK) {
        size_t n = std::min(CHUNK, size - at);
        memcpy(chunk.data(), content + at, n);  // the tail keeps the chunk before
        stream.insert(stream.end(), chunk.begin(), chunk.end());
    }
    return stream;
}

// The last cipher block of AES-128-CBC over `stream`, which is whole blocks.
void referenceMac(const std::vector<uint8_t>& stream, uint8_t mac[16])
{
    uint8_t iv[16];
    uint8_t key[16];
    UpgradeGetKey(iv, key);
    std::vector<uint8_t> out(stream.size() + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int length = 0;
    if (ctx == nullptr || EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx, 0) != 1 ||
        EVP_EncryptUpdate(ctx, out.data(), &length, stream.data(), static_cast<int>(stream.size())) != 1)
        abort();
    EVP_CIPHER_CTX_free(ctx);
    memcpy(mac, out.data() + length - 16, 16);
}

// The file as the command opens it, by a name, without touching the disk.
std::string memoryFile(const std::vector<uint8_t>& bytes)
{
    static int fd = memfd_create("upgrade", 0);
    if (fd < 0 || ftruncate(fd, 0) != 0 ||
        pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        abort();
    return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The command's messages are not what is checked here.
    (void)freopen("/dev/null", "w", stdout);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < UPGRADE_HEADER_SIZE) {  // a header cut short
        std::vector<uint8_t> file(data, data + size);
        if (UpgradeCheckSign(memoryFile(file).c_str()) != UPGRADE_ERR_READ)
            abort();
        return 0;
    }
    std::vector<uint8_t> file(data, data + size);
    const uint8_t* content = data + UPGRADE_HEADER_SIZE;
    size_t contentSize = size - UPGRADE_HEADER_SIZE;

    uint8_t expected[16] = {};
    if (contentSize > 0)
        referenceMac(chunkStream(content, contentSize), expected);
    bool rightTag = data[0] == (UPGRADE_TAG & 0xff) && data[1] == (UPGRADE_TAG >> 8);
    if (data[2] % 2 == 0) {
        file[0] = UPGRADE_TAG & 0xff;
        file[1] = UPGRADE_TAG >> 8;
        rightTag = true;
        memcpy(file.data() + UPGRADE_SIGN_OFFSET, expected, 16);
    }
    bool rightSign = memcmp(file.data() + UPGRADE_SIGN_OFFSET, expected, 16) == 0;

    UpgradeUseAccess(data[18] % 2 == 0 ? UpgradeAccess::Map : UpgradeAccess::Read);
    int result = UpgradeCheckSign(memoryFile(file).c_str());
    int wanted = !rightTag ? UPGRADE_ERR_READ : rightSign ? UPGRADE_OK : UPGRADE_ERR_SIGN;
    if (result != wanted) {
        fprintf(stderr, "checksign gave %d, the reference %d\n", result, wanted);
        abort();
    }
    return 0;
}
