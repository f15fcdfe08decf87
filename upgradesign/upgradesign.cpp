// SPDX-License-Identifier: MIT
#include "upgradesign/upgradesign.h"

#include "unitctl/signing/rijndael.h"
#include "unitctl/signing/upgradecmd.h"
#include "unitctl/signing/vensaupgrade.h"
#include "upgradesign/keyfile.h"
#include "version.h"

#include <sys/stat.h>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* USAGE =
    "Usage: upgradesign [--key-file FILE] create CONTENT HEADER\n"
    "       upgradesign [--key-file FILE] check UPGRADE\n"
    "       upgradesign --help | --version\n";

constexpr const char* HELP =
    "Makes and checks the signatures of upgrade files for the board.\n"
    "\n"
    "  create CONTENT HEADER  write the 512-byte signature header of CONTENT to HEADER;\n"
    "                         cat HEADER CONTENT > UPGRADE makes the upgrade file\n"
    "  check UPGRADE          check the signature of UPGRADE (- reads standard input)\n"
    "  --key-file FILE        sign with the key and chaining value in FILE instead of\n"
    "                         the build's pair\n"
    "  --help, --version      this text; the version\n"
    "\n"
    "Output and exit statuses are those of unitctl createsign and checksign:\n"
    "  0    done (check: \"Signature OK\")\n"
    "  100  the input can't be opened\n"
    "  102  create: the header can't be written\n"
    "  103  check: short header or wrong tag; either: reading the input failed, or it\n"
    "       is a directory (create then leaves HEADER as it was)\n"
    "  104  check: the signature does not match\n"
    "  1    usage error\n"
    "  2    the key file can't be read or is malformed\n";

struct CommandLine {
    const char* keyFile = nullptr;
    bool help = false;
    bool version = false;
    const char* words[4] = {};  // the command and its arguments; more are counted, not kept
    int count = 0;
};

int usageError(const char* message, const char* detail)
{
    fprintf(stderr, "upgradesign: %s%s\nTry 'upgradesign --help'.\n", message, detail);
    return UPGRADESIGN_USAGE;
}

// The option at argv[i], moving i past a value in the next word; 0, or the
// status of a usage error it has reported.
int parseOption(int argc, char** argv, int& i, CommandLine& line)
{
    const char* arg = argv[i];
    if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
        line.help = true;
    } else if (strcmp(arg, "--version") == 0) {
        line.version = true;
    } else if (strcmp(arg, "--key-file") == 0 || strncmp(arg, "--key-file=", 11) == 0) {
        if (line.keyFile != nullptr)
            return usageError("--key-file given more than once", "");
        line.keyFile = arg[10] == '=' ? arg + 11 : (i + 1 < argc ? argv[++i] : "");
        if (line.keyFile[0] == '\0')
            return usageError("--key-file needs a file", "");
    } else {
        return usageError("unknown option ", arg);
    }
    return 0;
}

// Options go anywhere; "--" ends them, and "-" alone is a word (standard
// input). Returns 0, or the status of a usage error it has reported.
int parse(int argc, char** argv, CommandLine& line)
{
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (options && strcmp(arg, "--") == 0) {
            options = false;
        } else if (options && arg[0] == '-' && arg[1] != '\0') {
            int status = parseOption(argc, argv, i, line);
            if (status != 0)
                return status;
        } else {
            if (line.count < 4)
                line.words[line.count] = arg;
            ++line.count;
        }
    }
    return 0;
}

// The command word and its number of arguments; 0, or a reported usage error.
int checkCommand(const CommandLine& line)
{
    if (line.count == 0) {
        fputs(USAGE, stderr);
        return UPGRADESIGN_USAGE;
    }
    const char* command = line.words[0];
    if (strcmp(command, "check") == 0) {
        if (line.count != 2)
            return usageError("check takes one file: UPGRADE, or - for standard input", "");
        return 0;
    }
    if (strcmp(command, "create") == 0) {
        if (line.count != 3)
            return usageError("create takes two files: CONTENT and HEADER", "");
        // The header is only of use beside the content file that it signs,
        // which the upgrade file is then made from; both stay files.
        if (strcmp(line.words[1], "-") == 0 || strcmp(line.words[2], "-") == 0)
            return usageError("create reads CONTENT and writes HEADER as files, not -", "");
        return 0;
    }
    return usageError("unknown command ", command);
}

int printVersion()
{
    puts("upgradesign " UNITCTL_VERSION_TEXT);
    printf("AES: %s\n", SignDataEngine() == SignEngine::AesNi ? "processor instructions (AES-NI)" : "tables");
    return 0;
}

int loadKeyFile(const char* path)
{
    uint8_t iv[16];
    uint8_t key[16];
    bool ok = ReadSignKeyFile(path, iv, key);
    if (ok)
        UpgradeSetKey(iv, key);
    explicit_bzero(iv, sizeof iv);
    explicit_bzero(key, sizeof key);
    return ok ? 0 : UPGRADESIGN_BAD_KEY_FILE;
}

// A directory opens like a file and then fails to read: it is named for
// what it is. `prefix` is that of the command's other messages.
bool refusedDirectory(const char* path, const char* prefix)
{
    struct stat st {};
    if (stat(path, &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    printf("%sCan't read %s: it is a directory\n", prefix, path);
    return true;
}

int run(const CommandLine& line)
{
    const char* const* words = line.words;
    if (strcmp(words[0], "create") == 0) {
        if (refusedDirectory(words[1], ""))
            return UPGRADE_ERR_READ;
        // A header is written only for content read whole: a failed create
        // leaves no empty header behind for a build script to pick up.
        return UpgradeWriteSign(words[1], words[2], HeaderOrder::SignFirst);
    }
    if (strcmp(words[1], "-") == 0) {
        setvbuf(stdin, nullptr, _IONBF, 0);  // as UpgradeCheckSign does
        return UpgradeCheckSignFile(stdin);
    }
    if (refusedDirectory(words[1], "Upgrade: "))
        return UPGRADE_ERR_READ;
    return UpgradeCheckSign(words[1]);
}

}  // namespace

int UpgradesignMain(int argc, char** argv)
{
    // Lines go out as they are printed, as unitctl's do, so that the two
    // interleave the same with the signature dump on standard error.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    CommandLine line;
    int status = parse(argc, argv, line);
    if (status != 0)
        return status;
    if (line.help) {
        printf("%s\n%s", USAGE, HELP);
        return 0;
    }
    if (line.version)
        return printVersion();
    status = checkCommand(line);
    if (status == 0 && line.keyFile != nullptr)
        status = loadKeyFile(line.keyFile);
    if (status == 0)
        status = run(line);
    UpgradeForgetKey();
    return status;
}
