// SPDX-License-Identifier: MIT
#include "unitctl/signing/upgradecmd.h"

#include "unitctl/signing/upgradeblock.h"
#include "unitctl/signing/vensaupgrade.h"
#include "util/utildebug.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdint>
#include <cstdio>

namespace {

// Takes the same time wherever the signatures differ, so that timing does not
// tell how many leading bytes of a forged signature are right.
bool sameSignature(const uint8_t* a, const uint8_t* b)
{
    unsigned difference = 0;
    for (unsigned i = 0; i < UPGRADE_SIGN_SIZE; ++i)
        difference |= a[i] ^ b[i];
    return difference == 0;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Opens the output as "wb" would, but empties it only once it is known not to
// be the input: under the same name or another link, the truncation would
// destroy the content before it is read. On failure, prints why.
FILE* openOutput(FILE* input, const char* path)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        printf("Can't open %s for writing\n", path);
        return nullptr;
    }
    struct stat in {};
    struct stat out {};
    bool known = fstat(fileno(input), &in) == 0 && fstat(fd, &out) == 0;
    if (known && sameFile(in, out)) {
        (void)close(fd);  // nothing written
        printf("Can't write %s: it is the input file\n", path);
        return nullptr;
    }
    // Devices and pipes have no length to cut, as with O_TRUNC.
    FILE* output = nullptr;
    if (known && (!S_ISREG(out.st_mode) || ftruncate(fd, 0) == 0))
        output = fdopen(fd, "wb");
    if (output == nullptr) {
        (void)close(fd);
        printf("Can't open %s for writing\n", path);
    }
    return output;
}

// A file that the key check refuses ends as a MAC mismatch does, for the
// scripts that test for 104, and then says why in one line on standard error.
int refusedByKeys(UpgradeKeyVerdict verdict, const UpgradeBlock& block, const UpgradeKeyCheck& keys)
{
    puts("Signature invalid");
    UpgradeReportRefusal(verdict, block, keys.length());
    return UPGRADE_ERR_SIGN;
}

// Before the content is read: the header's block, one that `keys` can check;
// UPGRADE_OK, or the refusal.
int readUsableBlock(const uint8_t header[UPGRADE_HEADER_SIZE], UpgradeKeyCheck& keys, UpgradeBlock& block)
{
    UpgradeBlockStatus status = UpgradeReadBlock(header, block);
    if (status != UpgradeBlockStatus::Valid) {
        puts("Signature invalid");
        fprintf(stderr, "Upgrade: %s\n", UpgradeBlockProblem(status));
        return UPGRADE_ERR_SIGN;
    }
    UpgradeKeyVerdict verdict = keys.choose(block);
    return verdict == UpgradeKeyVerdict::Accepted ? UPGRADE_OK : refusedByKeys(verdict, block, keys);
}

}  // namespace

int UpgradeReadHeader(FILE* file, uint8_t header[UPGRADE_HEADER_SIZE])
{
    if (fread(header, 1, UPGRADE_HEADER_SIZE, file) != UPGRADE_HEADER_SIZE) {
        printf("Upgrade: Can't read header iErr/%d\n", static_cast<int>(UPGRADE_HEADER_SIZE));
        return UPGRADE_ERR_READ;
    }
    if ((unsigned{header[0]} | unsigned{header[1]} << 8) != UPGRADE_TAG) {
        puts("Upgrade: Invalid tag");
        return UPGRADE_ERR_READ;
    }
    return UPGRADE_OK;
}

int UpgradeCheckSignFile(FILE* file, UpgradeKeyCheck* keys)
{
    uint8_t header[UPGRADE_HEADER_SIZE];
    if (UpgradeReadHeader(file, header) != UPGRADE_OK)
        return UPGRADE_ERR_READ;
    UpgradeBlock block{};
    int result = keys != nullptr ? readUsableBlock(header, *keys, block) : UPGRADE_OK;
    uint8_t computed[UPGRADE_SIGN_SIZE] = {};
    if (result == UPGRADE_OK)
        result = UpgradeComputeSign(file, computed, keys);
    if (result != UPGRADE_OK)
        return result;
    const uint8_t* stored = header + UPGRADE_SIGN_OFFSET;
    if (!sameSignature(stored, computed)) {
        // Only the stored value: the computed one is the valid signature of
        // the changed content, and showing it would sign anything for anyone.
        puts("Signature invalid");
        DumpData(stored, UPGRADE_SIGN_SIZE, 0);
        return UPGRADE_ERR_SIGN;
    }
    UpgradeKeyVerdict verdict = keys != nullptr ? keys->verify(block) : UpgradeKeyVerdict::Accepted;
    if (verdict != UpgradeKeyVerdict::Accepted)
        return refusedByKeys(verdict, block, *keys);
    puts("Signature OK");
    return UPGRADE_OK;
}

int UpgradeCheckSign(const char* path, UpgradeKeyCheck* keys)
{
    FILE* file = fopen(path, "rb");
    if (file == nullptr) {
        printf("Upgrade: Can't open %s\n", path);
        return UPGRADE_ERR_OPEN;
    }
    // The content goes in large reads straight into the signature's buffer;
    // a stream buffer would copy part of every read once more.
    setvbuf(file, nullptr, _IONBF, 0);
    int result = UpgradeCheckSignFile(file, keys);
    (void)fclose(file);  // read only: nothing to lose
    return result;
}

int UpgradeWriteSign(const char* inputPath, const char* outputPath, HeaderOrder order, UpgradeBlockSigner* signer)
{
    FILE* input = fopen(inputPath, "rb");
    if (input == nullptr) {
        printf("Can't open %s\n", inputPath);
        return UPGRADE_ERR_OPEN;
    }
    uint8_t header[UPGRADE_HEADER_SIZE] = {UPGRADE_TAG & 0xff, UPGRADE_TAG >> 8};
    int result = UPGRADE_OK;
    if (order == HeaderOrder::SignFirst) {
        result = UpgradeComputeSign(input, header + UPGRADE_SIGN_OFFSET, signer);
        if (result == UPGRADE_OK && signer != nullptr && !signer->seal(header))
            result = UPGRADE_ERR_WRITE;
    }
    FILE* output = result == UPGRADE_OK ? openOutput(input, outputPath) : nullptr;
    if (output == nullptr) {
        (void)fclose(input);
        return result != UPGRADE_OK ? result : UPGRADE_ERR_WRITE;
    }
    if (order == HeaderOrder::OpenFirst)
        result = UpgradeComputeSign(input, header + UPGRADE_SIGN_OFFSET);
    (void)fclose(input);
    bool written = result == UPGRADE_OK && fwrite(header, 1, sizeof header, output) == sizeof header;
    // The header sits in the stream's buffer until the close, so a full disk
    // or a failing device shows only there.
    if (fclose(output) != 0)
        written = false;
    if (result == UPGRADE_OK && !written) {
        puts("Write errror");
        result = UPGRADE_ERR_WRITE;
    }
    return result;
}
