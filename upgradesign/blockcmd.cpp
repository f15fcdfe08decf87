// SPDX-License-Identifier: MIT
#include "upgradesign/blockcmd.h"

#include "unitctl/signing/upgradecmd.h"
#include "upgradesign/pubkey.h"
#include "upgradesign/upgradesign.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

int cantRead(const char* path, const char* why)
{
    fprintf(stderr, "upgradesign: can't read %s: %s\n", path, why);
    return UPGRADE_ERR_READ;
}

// The rest of `file` (at `path`) into `sink`; false after a message on a
// read error.
bool digestRest(FILE* file, const char* path, UpgradeContentSink& sink)
{
    uint8_t buffer[UPGRADE_READ_SIZE];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0)
        sink.take(buffer, got);
    if (ferror(file) == 0)
        return true;
    (void)cantRead(path, strerror(errno));
    return false;
}

// A file that sign reads, open, and what fstat says of it.
struct SignFile {
    FILE* file = nullptr;
    struct stat st {};
};

// Why the file of `fd` is not one that sign reads, or nullptr: it signs
// files that stay beside the header, and a FIFO or a device could keep it
// waiting for ever.
const char* notRegular(int fd, struct stat& st)
{
    if (fstat(fd, &st) != 0)
        return strerror(errno);
    if (S_ISDIR(st.st_mode))
        return "it is a directory";
    return S_ISREG(st.st_mode) ? nullptr : "not a regular file";
}

// Opens the regular file at `path`, read-write for the block to be written
// in place: UPGRADE_OK, or UPGRADE_ERR_OPEN or UPGRADE_ERR_READ after a
// message. A FIFO opens at once, to be refused, rather than wait for a
// writer; on a regular file O_NONBLOCK changes nothing.
int openRegular(const char* path, bool write, SignFile& opened)
{
    int fd = open(path, (write ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == EISDIR)
        return cantRead(path, "it is a directory");
    if (fd < 0) {
        printf("Upgrade: Can't open %s\n", path);
        return UPGRADE_ERR_OPEN;
    }
    const char* refused = notRegular(fd, opened.st);
    if (refused == nullptr)
        opened.file = fdopen(fd, write ? "r+b" : "rb");
    if (opened.file != nullptr)
        return UPGRADE_OK;
    int error = errno;
    (void)close(fd);  // nothing written
    return cantRead(path, refused != nullptr ? refused : strerror(error));
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The content of the block's header: the rest of the upgrade file, or the
// file at `contentPath`, which is not the header under another name.
int digestContent(const SignFile& upgrade, const char* path, const char* contentPath, UpgradeContentSink& sink)
{
    if (contentPath == nullptr)
        return digestRest(upgrade.file, path, sink) ? UPGRADE_OK : UPGRADE_ERR_READ;
    SignFile content;
    int result = openRegular(contentPath, false, content);
    if (result != UPGRADE_OK)
        return result;
    if (sameFile(upgrade.st, content.st)) {
        printf("Can't write %s: it is the input file\n", path);
        result = UPGRADE_ERR_WRITE;
    } else if (!digestRest(content.file, contentPath, sink)) {
        result = UPGRADE_ERR_READ;
    }
    (void)fclose(content.file);  // read only: nothing to lose
    return result;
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

// Whether the header file is as the command takes it: with CONTENT, a header
// alone is its 512 bytes and nothing else, since anything behind them would
// be content that the block does not sign; without, an upgrade file of a
// header alone is a header whose CONTENT was forgotten (content that empty
// is no upgrade worth signing). UPGRADE_OK, or the status after a message.
int checkHeaderFile(const SignFile& upgrade, const char* path, const char* contentPath)
{
    bool alone = upgrade.st.st_size == UPGRADE_HEADER_SIZE;
    if (contentPath == nullptr && alone)
        return UpgradesignUsageError(path, " is a header alone: sign takes it with its CONTENT (sign HEADER CONTENT)");
    if (contentPath != nullptr && !alone) {
        printf("Upgrade: %s is not a header alone (%d bytes)\n", path, static_cast<int>(UPGRADE_HEADER_SIZE));
        return UPGRADE_ERR_READ;
    }
    return UPGRADE_OK;
}

int signOpenFile(BlockSigner& signer, const SignFile& upgrade, const char* path, const char* contentPath)
{
    uint8_t header[UPGRADE_HEADER_SIZE];
    int result = UpgradeReadHeader(upgrade.file, header);
    if (result == UPGRADE_OK)
        result = checkHeaderFile(upgrade, path, contentPath);
    if (result == UPGRADE_OK)
        result = digestContent(upgrade, path, contentPath, signer);
    if (result == UPGRADE_OK && !signer.seal(header))
        result = UPGRADE_ERR_WRITE;
    return result == UPGRADE_OK ? writeBlock(upgrade.file, path, header) : result;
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
    SignFile upgrade;
    int result = openRegular(headerPath, true, upgrade);
    if (result != UPGRADE_OK)
        return result;
    result = signOpenFile(signer, upgrade, headerPath, contentPath);
    if (fclose(upgrade.file) != 0 && result == UPGRADE_OK) {
        printf("Can't write %s: %s\n", headerPath, strerror(errno));
        result = UPGRADE_ERR_WRITE;
    }
    return result;
}

int UpgradeShowBlock(const char* path)
{
    SignFile file;
    int result = openRegular(path, false, file);
    if (result != UPGRADE_OK)
        return result;
    uint8_t header[UPGRADE_HEADER_SIZE];
    result = UpgradeReadHeader(file.file, header);
    (void)fclose(file.file);  // read only: nothing to lose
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
