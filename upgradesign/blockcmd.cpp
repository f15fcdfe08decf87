// SPDX-License-Identifier: MIT
#include "upgradesign/blockcmd.h"

#include "unitctl/signing/upgradecmd.h"
#include "upgradesign/pubkey.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The rest of `file` into `sink`; false on a read error.
bool digestRest(FILE* file, UpgradeContentSink& sink)
{
    uint8_t buffer[UPGRADE_READ_SIZE];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0)
        sink.take(buffer, got);
    return ferror(file) == 0;
}

FILE* openFile(const char* path, const char* mode)
{
    FILE* file = fopen(path, mode);
    if (file == nullptr)
        printf("Upgrade: Can't open %s\n", path);
    return file;
}

// A header alone is its 512 bytes and nothing else: anything behind them
// would be content that the block does not sign.
bool isHeaderAlone(FILE* file, const char* path)
{
    struct stat st {};
    if (fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == UPGRADE_HEADER_SIZE)
        return true;
    printf("Upgrade: %s is not a header alone (%d bytes)\n", path, static_cast<int>(UPGRADE_HEADER_SIZE));
    return false;
}

// The content of the block's header: the rest of `upgrade`, or the file at
// `contentPath`.
int digestContent(FILE* upgrade, const char* contentPath, UpgradeContentSink& sink)
{
    FILE* content = contentPath == nullptr ? upgrade : openFile(contentPath, "rb");
    if (content == nullptr)
        return UPGRADE_ERR_OPEN;
    bool read = digestRest(content, sink);
    if (content != upgrade)
        (void)fclose(content);  // read only: nothing to lose
    return read ? UPGRADE_OK : UPGRADE_ERR_READ;
}

// The reserved bytes written back in place: the tag and the MAC before them,
// and the content after them, are not touched.
int writeBlock(FILE* file, const char* path, const uint8_t header[UPGRADE_HEADER_SIZE])
{
    const uint8_t* block = header + UPGRADE_BLOCK_OFFSET;
    size_t size = UPGRADE_HEADER_SIZE - UPGRADE_BLOCK_OFFSET;
    int fd = fileno(file);
    if (pwrite(fd, block, size, UPGRADE_BLOCK_OFFSET) != static_cast<ssize_t>(size) || fsync(fd) != 0) {
        printf("Can't write %s: %s\n", path, strerror(errno));
        return UPGRADE_ERR_WRITE;
    }
    return UPGRADE_OK;
}

int signOpenFile(BlockSigner& signer, FILE* file, const char* path, const char* contentPath)
{
    uint8_t header[UPGRADE_HEADER_SIZE];
    int result = UpgradeReadHeader(file, header);
    if (result == UPGRADE_OK && contentPath != nullptr && !isHeaderAlone(file, path))
        result = UPGRADE_ERR_READ;
    if (result == UPGRADE_OK)
        result = digestContent(file, contentPath, signer);
    if (result == UPGRADE_OK && !signer.seal(header))
        result = UPGRADE_ERR_WRITE;
    return result == UPGRADE_OK ? writeBlock(file, path, header) : result;
}

void showValidBlock(const UpgradeBlock& block)
{
    char id[UPGRADE_KEY_ID_TEXT];
    UpgradeKeyIdText(block.keyId, id);
    printf("signature block: format %u, ECDSA P-256 over SHA-256\n", UPGRADE_BLOCK_VERSION);
    printf("key id: %s\n", id);
    printf("content length: %llu\n", static_cast<unsigned long long>(block.length));
}

}  // namespace

int UpgradeSignBlock(BlockSigner& signer, const char* headerPath, const char* contentPath)
{
    FILE* file = openFile(headerPath, "r+b");
    if (file == nullptr)
        return UPGRADE_ERR_OPEN;
    int result = signOpenFile(signer, file, headerPath, contentPath);
    if (fclose(file) != 0 && result == UPGRADE_OK) {
        printf("Can't write %s: %s\n", headerPath, strerror(errno));
        result = UPGRADE_ERR_WRITE;
    }
    return result;
}

int UpgradeShowBlock(const char* path)
{
    FILE* file = openFile(path, "rb");
    if (file == nullptr)
        return UPGRADE_ERR_OPEN;
    uint8_t header[UPGRADE_HEADER_SIZE];
    int result = UpgradeReadHeader(file, header);
    (void)fclose(file);  // read only: nothing to lose
    if (result != UPGRADE_OK)
        return result;
    UpgradeBlock block{};
    UpgradeBlockStatus status = UpgradeReadBlock(header, block);
    if (status == UpgradeBlockStatus::Valid)
        showValidBlock(block);
    else
        puts(UpgradeBlockProblem(status));
    return UPGRADE_OK;
}
