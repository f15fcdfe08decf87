// SPDX-License-Identifier: MIT
#include "upgradesign/upgradesign.h"

#include "unitctl/signing/rijndael.h"
#include "unitctl/signing/upgradecmd.h"
#include "unitctl/signing/vensaupgrade.h"
#include "upgradesign/blockcmd.h"
#include "upgradesign/keyfile.h"
#include "upgradesign/pubkey.h"
#include "version.h"

#include <sys/stat.h>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* USAGE =
    "Usage: upgradesign [--key-file FILE] [--sign-key PRIVATE] create CONTENT HEADER\n"
    "       upgradesign [--key-file FILE] [--verify-key PUBLIC] check UPGRADE\n"
    "       upgradesign --sign-key PRIVATE sign UPGRADE | HEADER CONTENT\n"
    "       upgradesign show UPGRADE | HEADER\n"
    "       upgradesign keygen PRIVATE PUBLIC\n"
    "       upgradesign pubkey PRIVATE PUBLIC\n"
    "       upgradesign --help | --version\n";

constexpr const char* HELP =
    "Makes and checks the signatures of upgrade files for the board.\n"
    "\n"
    "  create CONTENT HEADER  write the 512-byte signature header of CONTENT to HEADER;\n"
    "                         cat HEADER CONTENT > UPGRADE makes the upgrade file\n"
    "  check UPGRADE          check the signature of UPGRADE (- reads standard input)\n"
    "  sign UPGRADE           add or replace the public-key signature block of UPGRADE,\n"
    "  sign HEADER CONTENT    or of HEADER for CONTENT; the MAC stays as it is\n"
    "  show UPGRADE           print the signature block: algorithm, key id, length\n"
    "  keygen PRIVATE PUBLIC  make a P-256 key pair (PRIVATE readable by its owner only)\n"
    "  pubkey PRIVATE PUBLIC  write the public key of PRIVATE in PEM to PUBLIC, for a\n"
    "                         board's UNITCTL_UPGRADE_PUBLIC_KEYS\n"
    "  --key-file FILE        sign with the key and chaining value in FILE instead of\n"
    "                         the build's pair\n"
    "  --sign-key PRIVATE     create, sign: also sign with the private key PRIVATE\n"
    "  --verify-key PUBLIC    check: also require a signature by a key in PUBLIC\n"
    "  --help, --version      this text; the version\n"
    "\n"
    "PRIVATE is a PEM file, or a key in a PKCS #11 token named by its URI:\n"
    "  'pkcs11:token=LABEL;object=LABEL?module-path=MODULE&pin-source=file:PIN_FILE'\n"
    "the PIN read from the pin-source file, else from UPGRADESIGN_PIN, never from\n"
    "the command line (pin-value is refused).\n"
    "\n"
    "Output and exit statuses are those of unitctl createsign and checksign:\n"
    "  0    done (check: \"Signature OK\")\n"
    "  100  the input can't be opened\n"
    "  102  create, sign: the header can't be written\n"
    "  103  check, sign, show: short header or wrong tag; sign, show: not a regular\n"
    "       file; any: reading the input failed, or it is a directory (create and\n"
    "       sign then leave HEADER as it was)\n"
    "  104  check: the signature does not match, or with --verify-key the\n"
    "       signature block is missing, malformed, by another key or wrong\n"
    "  1    usage error (sign: a header alone, without its CONTENT)\n"
    "  2    a key file can't be read, is malformed or not a P-256 key of the kind\n"
    "       asked for; a token's module, token, key or PIN fails; or keygen failed\n";

struct CommandLine {
    const char* keyFile = nullptr;
    const char* signKey = nullptr;
    const char* verifyKey = nullptr;
    bool help = false;
    bool version = false;
    const char* words[4] = {};  // the command and its arguments; more are counted, not kept
    int count = 0;
};

// The options that take a file, and the commands each goes with.
struct FileOption {
    const char* name;
    const char* CommandLine::*value;
    const char* commands;  // " create check "
};
constexpr FileOption FILE_OPTIONS[] = {
    {"--key-file", &CommandLine::keyFile, " create check "},
    {"--sign-key", &CommandLine::signKey, " create sign "},
    {"--verify-key", &CommandLine::verifyKey, " check "},
};

// A file option at argv[i] ("--name FILE" or "--name=FILE"), moving i past
// a value in the next word: 0, or a reported usage error; -1 when it is not
// one of them.
int parseFileOption(int argc, char** argv, int& i, CommandLine& line)
{
    const char* arg = argv[i];
    for (const FileOption& option : FILE_OPTIONS) {
        size_t length = strlen(option.name);
        if (strncmp(arg, option.name, length) != 0 || (arg[length] != '\0' && arg[length] != '='))
            continue;
        const char*& value = line.*option.value;
        if (value != nullptr)
            return UpgradesignUsageError(option.name, " given more than once");
        value = arg[length] == '=' ? arg + length + 1 : (i + 1 < argc ? argv[++i] : "");
        if (value[0] == '\0')
            return UpgradesignUsageError(option.name, " needs a file");
        return 0;
    }
    return -1;
}

// The option at argv[i]: 0, or the status of a usage error it has reported.
int parseOption(int argc, char** argv, int& i, CommandLine& line)
{
    const char* arg = argv[i];
    if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
        line.help = true;
        return 0;
    }
    if (strcmp(arg, "--version") == 0) {
        line.version = true;
        return 0;
    }
    int status = parseFileOption(argc, argv, i, line);
    return status >= 0 ? status : UpgradesignUsageError("unknown option ", arg);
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

int runCreate(const CommandLine& line)
{
    const char* const* words = line.words;
    if (refusedDirectory(words[1], ""))
        return UPGRADE_ERR_READ;
    // A header is written only for content read whole: a failed create
    // leaves no empty header behind for a build script to pick up.
    if (line.signKey == nullptr)
        return UpgradeWriteSign(words[1], words[2], HeaderOrder::SignFirst);
    BlockSigner signer;
    if (!signer.load(line.signKey))
        return UPGRADESIGN_BAD_KEY_FILE;
    return UpgradeWriteSign(words[1], words[2], HeaderOrder::SignFirst, &signer);
}

int checkFile(const char* path, UpgradeKeyCheck* keys)
{
    if (strcmp(path, "-") == 0) {
        setvbuf(stdin, nullptr, _IONBF, 0);  // as UpgradeCheckSign does
        return UpgradeCheckSignFile(stdin, keys);
    }
    if (refusedDirectory(path, "Upgrade: "))
        return UPGRADE_ERR_READ;
    return UpgradeCheckSign(path, keys);
}

int runCheck(const CommandLine& line)
{
    if (line.verifyKey == nullptr)
        return checkFile(line.words[1], nullptr);
    BlockVerifier verifier;
    if (!verifier.load(line.verifyKey))
        return UPGRADESIGN_BAD_KEY_FILE;
    return checkFile(line.words[1], &verifier);
}

int runSign(const CommandLine& line)
{
    BlockSigner signer;
    if (!signer.load(line.signKey))
        return UPGRADESIGN_BAD_KEY_FILE;
    return UpgradeSignBlock(signer, line.words[1], line.count == 3 ? line.words[2] : nullptr);
}

int runShow(const CommandLine& line) { return UpgradeShowBlock(line.words[1]); }

int runKeygen(const CommandLine& line)
{
    return UpgradeKeygen(line.words[1], line.words[2]) ? 0 : UPGRADESIGN_BAD_KEY_FILE;
}

int runPubkey(const CommandLine& line)
{
    return UpgradeWritePublicKey(line.words[1], line.words[2]) ? 0 : UPGRADESIGN_BAD_KEY_FILE;
}

struct Command {
    const char* word;
    int minFiles;
    int maxFiles;
    const char* files;  // the usage error for another number of files
    int (*run)(const CommandLine& line);
};
constexpr Command COMMANDS[] = {
    {"create", 2, 2, "create takes two files: CONTENT and HEADER", runCreate},
    {"check", 1, 1, "check takes one file: UPGRADE, or - for standard input", runCheck},
    {"sign", 1, 2, "sign takes UPGRADE, or HEADER and CONTENT", runSign},
    {"show", 1, 1, "show takes one file: UPGRADE or HEADER", runShow},
    {"keygen", 2, 2, "keygen takes two files: PRIVATE and PUBLIC", runKeygen},
    {"pubkey", 2, 2, "pubkey takes PRIVATE (a file or a PKCS #11 URI) and PUBLIC", runPubkey},
};

// The options given go with `command`.
int checkOptions(const CommandLine& line, const char* command)
{
    char word[16];
    (void)snprintf(word, sizeof word, " %s ", command);
    for (const FileOption& option : FILE_OPTIONS) {
        if (line.*option.value != nullptr && strstr(option.commands, word) == nullptr)
            return UpgradesignUsageError(option.name, " does not go with this command");
    }
    if (strcmp(command, "sign") == 0 && line.signKey == nullptr)
        return UpgradesignUsageError("sign needs --sign-key PRIVATE", "");
    return 0;
}

// The command of the line, or nullptr after a usage error (`status`).
const Command* findCommand(const CommandLine& line, int& status)
{
    status = UPGRADESIGN_USAGE;
    if (line.count == 0) {
        fputs(USAGE, stderr);
        return nullptr;
    }
    for (const Command& command : COMMANDS) {
        if (strcmp(line.words[0], command.word) != 0)
            continue;
        int files = line.count - 1;
        if (files < command.minFiles || files > command.maxFiles)
            status = UpgradesignUsageError(command.files, "");
        else
            status = checkOptions(line, command.word);
        return status == 0 ? &command : nullptr;
    }
    status = UpgradesignUsageError("unknown command ", line.words[0]);
    return nullptr;
}

// The header is only of use beside the content file that it signs, which
// the upgrade file is then made from; both stay files.
int checkFiles(const CommandLine& line)
{
    bool create = strcmp(line.words[0], "create") == 0;
    if (create && (strcmp(line.words[1], "-") == 0 || strcmp(line.words[2], "-") == 0))
        return UpgradesignUsageError("create reads CONTENT and writes HEADER as files, not -", "");
    return 0;
}

}  // namespace

int UpgradesignUsageError(const char* message, const char* detail)
{
    fprintf(stderr, "upgradesign: %s%s\nTry 'upgradesign --help'.\n", message, detail);
    return UPGRADESIGN_USAGE;
}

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
    const Command* command = findCommand(line, status);
    if (command != nullptr)
        status = checkFiles(line);
    if (command != nullptr && status == 0 && line.keyFile != nullptr)
        status = loadKeyFile(line.keyFile);
    if (command != nullptr && status == 0)
        status = command->run(line);
    UpgradeForgetKey();
    return status;
}
