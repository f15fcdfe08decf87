// SPDX-License-Identifier: MIT
// Upgrade files of any content against an independent CBC-MAC: OpenSSL's
// AES-128-CBC over the chunk stream that the stored format defines (each
// chunk of 512 bytes; a short last chunk completed with the bytes of the
// chunk before it, zeros when there is none). The check of a file whose
// header carries that MAC must pass, and fail for any other header.
//
// A board built with the tests' upgrade keys checks the same file: it may
// pass only where the MAC does and the signature block reads as one, and its
// digest is OpenSSL's SHA-256 of the content.
//
// Input: the header (512 bytes; the tag is forced on most runs, and the
// right signature put in when the third byte is even; the content is mapped
// when the first reserved byte, at 18, is even, else read; a block with the
// fleet's first key id and the content's length is put in when the fourth
// byte is even), then the content.
#include "unitctl/signing/boardkeys.h"
#include "unitctl/signing/sha256.h"
#include "unitctl/signing/upgradeblock.h"
#include "unitctl/signing/upgradecmd.h"
#include "unitctl/signing/vensaupgrade.h"

#include <openssl/evp.h>
#include <openssl/sha.h>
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

// The id of tests/system/upgradekeys/first.pub, one of the keys of the board
// that requires them.
constexpr uint8_t FIRST_KEY_ID[UPGRADE_KEY_ID_SIZE] = {0xe5, 0xd3, 0xcb, 0xdb, 0x45, 0xbc, 0x6c, 0x05};

// Our digest is OpenSSL's, in one piece and in pieces as the check takes it.
void checkDigest(const uint8_t* content, size_t size)
{
    uint8_t ours[Sha256::DIGEST_SIZE];
    uint8_t theirs[SHA256_DIGEST_LENGTH];
    Sha256Of(content, size, ours);
    SHA256(content, size, theirs);
    Sha256 pieces;
    for (size_t at = 0, piece = 1; at < size; at += piece, piece = piece * 3 % 97 + 1)
        pieces.update(content + at, std::min(piece, size - at));
    uint8_t inPieces[Sha256::DIGEST_SIZE];
    pieces.finish(inPieces);
    if (memcmp(ours, theirs, sizeof ours) != 0 || memcmp(inPieces, theirs, sizeof ours) != 0)
        abort();
}

// The block fields of a key the board has, for the content behind it; the
// signature stays what the input holds.
void putBlock(std::vector<uint8_t>& file, size_t contentSize)
{
    UpgradeBlock block{{}, contentSize, {}};
    memcpy(block.keyId, FIRST_KEY_ID, sizeof block.keyId);
    memcpy(block.signature, file.data() + UPGRADE_BLOCK_OFFSET + UPGRADE_BLOCK_SIZE - UPGRADE_SIGNATURE_SIZE,
           UPGRADE_SIGNATURE_SIZE);
    UpgradeWriteBlock(file.data(), block);
}

// What the board with keys may answer for a file the board without keys
// answers `plain` for.
void checkKeyed(const std::vector<uint8_t>& file, int plain)
{
    UpgradeBlock block{};
    bool readable = UpgradeReadBlock(file.data(), block) == UpgradeBlockStatus::Valid;
    int keyed = UpgradeCheckSign(memoryFile(file).c_str(), UpgradeBoardKeyCheck());
    bool allowed = plain == UPGRADE_ERR_READ ? keyed == UPGRADE_ERR_READ
                   : keyed == UPGRADE_OK     ? plain == UPGRADE_OK && readable
                                             : keyed == UPGRADE_ERR_SIGN;
    if (!allowed) {
        fprintf(stderr, "checksign with keys gave %d, without %d\n", keyed, plain);
        abort();
    }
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
    if (data[3] % 2 == 0)
        putBlock(file, contentSize);
    checkDigest(content, contentSize);

    UpgradeUseAccess(data[18] % 2 == 0 ? UpgradeAccess::Map : UpgradeAccess::Read);
    int result = UpgradeCheckSign(memoryFile(file).c_str());
    int wanted = !rightTag ? UPGRADE_ERR_READ : rightSign ? UPGRADE_OK : UPGRADE_ERR_SIGN;
    if (result != wanted) {
        fprintf(stderr, "checksign gave %d, the reference %d\n", result, wanted);
        abort();
    }
    checkKeyed(file, result);
    return 0;
}
