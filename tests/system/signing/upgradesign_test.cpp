// SPDX-License-Identifier: MIT
// The host signing tool against unitctl: the same files, texts and statuses.
#include "tests/support/system_fixture.h"
#include "unitctl/signing/vensaupgrade.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <cstdio>
#include <regex>

using testsupport::readFile;
using testsupport::Result;
using testsupport::run;
using testsupport::SystemTest;
using testsupport::upgradeContent;
using testsupport::writeFile;

namespace {

// The signature dump starts with the address of the bytes in the process,
// which differs from one program to the other.
std::string withoutAddresses(const std::string& text)
{
    // The pattern takes lower-case hexadecimal digits up to a colon and a blank, so "0x7ffc10: 4a"
    // becomes "ADDRESS: 4a" and the bytes after the address are still compared.
    return std::regex_replace(text, std::regex("0x[0-9a-f]+: "), "ADDRESS: ");
}

// A failing stat counts as absent whatever its cause, and a directory counts as present.
bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A key file of another product, in every form the format allows.
constexpr const char* OTHER_KEY_FILE =
    "# product B signing pair\n"
    "\n"
    "   # key, then the initial chaining value\n"
    "\t000102030405060708090A0B0C0D0E0F  \r\n"
    "  \r\n"
    "f0e1d2c3b4a5968778695a4b3c2d1e0f\r\n"
    "# end";
// The bytes that the first value in OTHER_KEY_FILE stands for; change the two together. The file
// spells it with capital A to F, so a match also shows that digits of either case are read.
constexpr uint8_t OTHER_KEY[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
// The second value of the file. The file gives the key first, while UpgradeSetKey and
// signatureWith take the chaining value first.
constexpr uint8_t OTHER_IV[16] = {0xf0, 0xe1, 0xd2, 0xc3, 0xb4, 0xa5, 0x96, 0x87,
                                  0x78, 0x69, 0x5a, 0x4b, 0x3c, 0x2d, 0x1e, 0x0f};

}  // namespace

// Runs both tools as programs on files in the test's own directory, and computes signatures in the
// test process where a third opinion is needed. The file names are shared: header() rewrites
// "content" and "header", signatureWith() rewrites "scratch".
class Upgradesign : public SystemTest {
protected:
    std::string file(const std::string& name) const { return dir_.file(name); }
    static Result tool(const std::vector<std::string>& args) { return run(UPGRADESIGN_PATH, args); }

    // The header that `create` of the given tool writes for `bytes`.
    std::string header(const std::string& bytes, bool host)
    {
        // "content" stays in place after the call, and RefusalsAreUnitctlsToTheByte goes on to use
        // it as the input of its create cases.
        writeFile(file("content"), bytes);
        (void)remove(file("header").c_str());
        // The two tools differ only in the command word, so the paths are listed once and reused
        // for the host tool.
        std::vector<std::string> args = {"createsign", file("content"), file("header")};
        Result r = host ? tool({"create", args[1], args[2]}) : unitctl(args);
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and does not
        // compile in a function that returns a string.
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out + r.err, "");
        // The earlier header was removed before the run, so a tool that wrote nothing can't pass
        // with the header of the previous call.
        return readFile(file("header"));
    }

    // The signature of `bytes` under the given pair, computed here.
    std::string signatureWith(const uint8_t iv[16], const uint8_t key[16], const std::string& bytes)
    {
        uint8_t savedIv[16];
        uint8_t savedKey[16];
        // The pair is state of the whole process. It is saved here and put back below, so that
        // later signing in this process does not go on with the caller's pair.
        UpgradeGetKey(savedIv, savedKey);
        UpgradeSetKey(iv, key);
        writeFile(file("scratch"), bytes);
        FILE* in = fopen(file("scratch").c_str(), "rb");
        uint8_t sign[16] = {};
        EXPECT_EQ(UpgradeComputeSign(in, sign), UPGRADE_OK);
        (void)fclose(in);
        UpgradeSetKey(savedIv, savedKey);
        // The length is given because a signature may hold zero bytes, and a string built from the
        // pointer alone would end at the first.
        return std::string(reinterpret_cast<const char*>(sign), 16);
    }
};

// Either tool's header is byte for byte the other's, and each accepts it.
TEST_F(Upgradesign, HeadersAreTheSameAsUnitctlsAndEachToolChecksTheOthers)
{
    // No content at all, a size that ends inside a 16-byte block (700 is 43 blocks and 12 bytes),
    // and one of exactly 2500 blocks.
    for (size_t size : {0, 700, 40000}) {
        SCOPED_TRACE(size);
        std::string bytes = upgradeContent(size);
        std::string fromTool = header(bytes, true);
        ASSERT_EQ(fromTool.size(), 512u);
        // The second call overwrites "header", which is why the host tool's bytes were kept in a
        // string first.
        EXPECT_EQ(header(bytes, false), fromTool);
        writeFile(file("upgrade"), fromTool + bytes);
        Result checked = unitctl({"checksign", file("upgrade")});
        EXPECT_EQ(checked.out, "Signature OK\n");
        EXPECT_EQ(checked.status, 0);
        checked = tool({"check", file("upgrade")});
        EXPECT_EQ(checked.out, "Signature OK\n");
        EXPECT_EQ(checked.status, 0);
    }
}

// The whole stored signature counts: one wrong byte, wherever it is, and
// one wrong bit in it, makes both tools refuse the file.
TEST_F(Upgradesign, ASignatureWrongInAnyOneByteIsRefusedByBothTools)
{
    std::string bytes = upgradeContent(1500);
    const std::string upgrade = header(bytes, true) + bytes;
    // The signature fills bytes 2 to 17 of the header, after the two-byte tag. These are its
    // first, eighth and last byte, so a comparison that starts late or stops early is noticed.
    for (size_t at : {size_t{2}, size_t{2 + 7}, size_t{2 + 15}}) {
        for (int bit : {0x01, 0x80}) {
            SCOPED_TRACE(std::to_string(at) + " ^ " + std::to_string(bit));
            // Starts again from the good file, so that just one bit is wrong in each round.
            std::string changed = upgrade;
            changed[at] = static_cast<char>(changed[at] ^ bit);
            writeFile(file("upgrade"), changed);
            for (const Result& r : {unitctl({"checksign", file("upgrade")}), tool({"check", file("upgrade")})}) {
                EXPECT_EQ(r.out, "Signature invalid\n");
                EXPECT_EQ(r.status, 104);
            }
        }
    }
}

// Every refusal as unitctl gives it: output, dump (but for its address),
// status, and what is left of the header file.
TEST_F(Upgradesign, RefusalsAreUnitctlsToTheByte)
{
    std::string bytes = upgradeContent(3000);
    std::string upgrade = header(bytes, false) + bytes;
    std::string changed = upgrade;
    // Offset 3511 is the last byte of the file: 512 of header and 3000 of content. A signature
    // that left out the tail would still match.
    changed[512 + 2999] ^= 0x40;
    writeFile(file("changed"), changed);
    writeFile(file("short"), upgrade.substr(0, 300));
    // Spoils the tag only now, after "changed" and "short" were made from the intact file.
    std::swap(upgrade[0], upgrade[1]);
    writeFile(file("badtag"), upgrade);
    struct Case {
        std::string command;
        std::vector<std::string> files;
        int status;
    };
    // The rows fix what the statuses mean: 100 for an input that can't be opened, 102 for a header
    // that can't be written, 103 for an upgrade cut short or with a bad tag, 104 for a wrong
    // signature. /dev/full opens but refuses the data, so that row fails at the writing and not at
    // the open.
    const Case cases[] = {
        {"check", {file("changed")}, 104},
        {"check", {file("short")}, 103},
        {"check", {file("badtag")}, 103},
        {"check", {file("missing")}, 100},
        {"create", {file("missing"), file("header")}, 100},
        {"create", {file("content"), file("none/header")}, 102},
        {"create", {file("content"), "/dev/full"}, 102},
        {"create", {file("content"), file("content")}, 102},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + " " + c.files[0]);
        std::vector<std::string> args = c.files;
        // unitctl's command is the host tool's with "sign" added: "check" becomes "checksign".
        args.insert(args.begin(), c.command + "sign");
        (void)remove(file("header").c_str());
        Result expected = unitctl(args);
        // Noted before the file is removed again. Both tools thus start without a header, and what
        // is found afterwards is the work of that one run.
        bool headerLeft = exists(file("header"));
        (void)remove(file("header").c_str());
        args[0] = c.command;
        Result got = tool(args);
        // The fixed number is checked as well as the agreement, since both tools could change to
        // the same wrong status.
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.status, expected.status);
        EXPECT_EQ(got.out, expected.out);
        EXPECT_EQ(withoutAddresses(got.err), withoutAddresses(expected.err));
        EXPECT_EQ(exists(file("header")), headerLeft);
    }
    EXPECT_EQ(readFile(file("content")), bytes);  // refused as its own output
}

// Where unitctl answers a directory as a failed read, the host tool names
// it; and a create that cannot read its content leaves the header file as
// it was, not emptied, nor made.
TEST_F(Upgradesign, DirectoriesAreNamedAndAFailedCreateLeavesTheHeaderAlone)
{
    const std::string dir = file("directory");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    Result r = tool({"check", dir});
    EXPECT_EQ(r.out, "Upgrade: Can't read " + dir + ": it is a directory\n");
    EXPECT_EQ(r.status, 103);
    // /proc/self/mem opens, and its first page reads as an I/O error.
    for (const std::string& input : {dir, std::string("/proc/self/mem")}) {
        SCOPED_TRACE(input);
        (void)remove(file("header").c_str());
        r = tool({"create", input, file("header")});
        // Only the directory has a message on standard output; for the read error the test asks
        // that standard output stay empty.
        EXPECT_EQ(r.out, input == dir ? "Can't read " + dir + ": it is a directory\n" : "");
        EXPECT_EQ(r.status, 103);
        EXPECT_FALSE(exists(file("header")));
        // The second run starts with a header in place. Opening the output before the content has
        // been read would empty it, which the first run, without a header, can't show.
        writeFile(file("header"), "old header");
        EXPECT_EQ(tool({"create", input, file("header")}).status, 103);
        EXPECT_EQ(readFile(file("header")), "old header");
    }
}

// Goes through a shell to give the tool a redirected file and a pipe as standard input. The pipe
// matters because it can't be rewound or asked for its size.
TEST_F(Upgradesign, CheckReadsStandardInputForDash)
{
    std::string bytes = upgradeContent(5000);
    std::string upgrade = header(bytes, true) + bytes;
    writeFile(file("upgrade"), upgrade);
    // Byte 600 is byte 88 of the content. The good file is already written, and the short one
    // below ends at 100, well before this byte, so it fails for its length alone.
    upgrade[600] ^= 1;
    writeFile(file("changed"), upgrade);
    writeFile(file("short"), upgrade.substr(0, 100));
    const std::string exe = UPGRADESIGN_PATH;
    struct Case {
        std::string shell;
        std::string out;
        int status;
    };
    // The paths stand unquoted in the shell text, so the test directory's name must hold no blanks
    // or shell characters. The status is the tool's own in both forms: exec replaces the shell,
    // and a pipeline ends with the status of its last command.
    const Case cases[] = {
        {"exec \"$0\" check - <" + file("upgrade"), "Signature OK\n", 0},
        {"cat " + file("upgrade") + " | \"$0\" check -", "Signature OK\n", 0},
        {"exec \"$0\" check - <" + file("changed"), "Signature invalid\n", 104},
        {"exec \"$0\" check - <" + file("short"), "Upgrade: Can't read header iErr/512\n", 103},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shell);
        // The word after the script becomes $0, which hands over the program's path without
        // putting it into the script.
        Result r = run("sh", {"-c", c.shell, exe});
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, c.status);
    }
}

TEST_F(Upgradesign, CommandLine)
{
    writeFile(file("content"), "x");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;  // the start of standard output
        std::string err;  // the start of standard error
    };
    const std::string tryHelp = "\nTry 'upgradesign --help'.\n";
    const Case cases[] = {
        {{"--help"}, 0, "Usage: upgradesign [--key-file FILE] [--sign-key PRIVATE] create CONTENT HEADER\n", ""},
        {{"check", "x", "-h"}, 0, "Usage: upgradesign", ""},
        {{"--version"}, 0, "upgradesign 1.00d3\nAES: ", ""},
        {{}, 1, "", "Usage: upgradesign [--key-file FILE] [--sign-key PRIVATE] create CONTENT HEADER\n"},
        {{"verify", "x"}, 1, "", "upgradesign: unknown command verify" + tryHelp},
        {{"--verbose", "check", "x"}, 1, "", "upgradesign: unknown option --verbose" + tryHelp},
        {{"check"}, 1, "", "upgradesign: check takes one file"},
        {{"check", "a", "b"}, 1, "", "upgradesign: check takes one file"},
        {{"create", file("content")}, 1, "", "upgradesign: create takes two files"},
        {{"create", file("content"), file("header"), "c"}, 1, "", "upgradesign: create takes two files"},
        {{"create", "-", file("header")}, 1, "", "upgradesign: create reads CONTENT and writes HEADER as files"},
        {{"create", file("content"), "-"}, 1, "", "upgradesign: create reads CONTENT and writes HEADER as files"},
        {{"check", "x", "--key-file"}, 1, "", "upgradesign: --key-file needs a file" + tryHelp},
        {{"--key-file=", "check", "x"}, 1, "", "upgradesign: --key-file needs a file" + tryHelp},
        {{"--key-file", "a", "--key-file=b", "check", "x"}, 1, "", "upgradesign: --key-file given more than once"},
        {{"--", "--help"}, 1, "", "upgradesign: unknown command --help" + tryHelp},
        {{"--sign-key", "k", "check", "x"}, 1, "", "upgradesign: --sign-key does not go with this command" + tryHelp},
        {{"--verify-key", "k", "create", "a", file("header")}, 1, "", "upgradesign: --verify-key does not go with"},
        {{"--key-file", "k", "--sign-key", "s", "sign", "x"}, 1, "", "upgradesign: --key-file does not go with"},
        {{"--sign-key", "k", "show", "x"}, 1, "", "upgradesign: --sign-key does not go with"},
        {{"--verify-key", "k", "keygen", "a", "b"}, 1, "", "upgradesign: --verify-key does not go with"},
        {{"sign", "x"}, 1, "", "upgradesign: sign needs --sign-key PRIVATE" + tryHelp},
        {{"--sign-key", "k", "sign"}, 1, "", "upgradesign: sign takes UPGRADE, or HEADER and CONTENT"},
        {{"--sign-key", "k", "sign", "a", "b", "c"}, 1, "", "upgradesign: sign takes UPGRADE, or HEADER and CONTENT"},
        {{"--sign-key=", "sign", "x"}, 1, "", "upgradesign: --sign-key needs a file" + tryHelp},
        {{"--verify-key", "a", "--verify-key", "b", "check", "x"}, 1, "", "upgradesign: --verify-key given more"},
        {{"show"}, 1, "", "upgradesign: show takes one file"},
        {{"keygen", "a"}, 1, "", "upgradesign: keygen takes two files: PRIVATE and PUBLIC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        Result r = tool(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out.substr(0, c.out.size()), c.out);
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
        EXPECT_EQ(c.out.empty(), r.out.empty());
        EXPECT_EQ(c.err.empty(), r.err.empty());
        EXPECT_FALSE(exists(file("header")));
    }
}

// A header made with another product's key file carries that pair's
// signature: the same file then checks, the build's pair refuses it. The
// key file is of the largest size taken.
TEST_F(Upgradesign, KeyFileSignsAndChecksWithItsPair)
{
    std::string bytes = upgradeContent(1500);
    writeFile(file("content"), bytes);
    std::string keyFile = OTHER_KEY_FILE;
    // The text so far is 148 bytes and ends inside a comment, which this lengthens: 1 for "#",
    // 3946 blanks and 1 for the newline make 4096.
    keyFile += "#" + std::string(4096 - keyFile.size() - 2, ' ') + "\n";
    writeFile(file("product-b.key"), keyFile);
    Result r = tool({"--key-file", file("product-b.key"), "create", file("content"), file("header")});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string made = readFile(file("header"));
    // Compared with a signature made in this process from the raw bytes, so a key file read
    // wrongly shows here, though the tool would still accept its own header.
    EXPECT_EQ(made.substr(2, 16), signatureWith(OTHER_IV, OTHER_KEY, bytes));
    writeFile(file("upgrade"), made + bytes);
    // The option stands after the command and in its "=" form here, before it and as two words
    // above.
    r = tool({"check", "--key-file=" + file("product-b.key"), file("upgrade")});
    EXPECT_EQ(r.out, "Signature OK\n");
    EXPECT_EQ(r.status, 0);
    // 104 and not 103: the header itself is well formed, and only the pair differs.
    EXPECT_EQ(tool({"check", file("upgrade")}).status, 104);
    EXPECT_EQ(unitctl({"checksign", file("upgrade")}).status, 104);
}

// Refused key files name the file and the line and never show a value; the
// command is not run.
TEST_F(Upgradesign, BadKeyFilesAreRefusedWithTheirLine)
{
    // Two valid values; the rows with a malformed value change one thing in one of them, so the
    // message can have only that cause.
    const std::string key = "00112233445566778899aabbccddeeff";
    const std::string iv = "ffeeddccbbaa99887766554433221100";
    struct Case {
        // Also the name of the key file in the test directory. The names "missing" and "a
        // directory" choose how the file is set up, so renaming those rows changes the test.
        const char* name;
        std::string text;  // none: the file is missing
        // KEYFILE stands for the path, which is known only when the row runs.
        std::string message;
        const char* path = nullptr;  // a file of the system's instead of one with the text
    };
    // The two values with their newlines take 66 bytes and the padding 4030, which makes 4096. The
    // "#" added in its row is the one byte too many.
    const std::string padding(4096 - 2 * 33, '#');
    const Case cases[] = {
        {"missing", "", "can't open the key file KEYFILE: No such file or directory"},
        {"empty", "", "KEYFILE: the key file is empty"},
        {"comments only", "# key\n\n# iv\n", "KEYFILE:3: the file ends without the key"},
        {"no chaining value", key + "\n# iv\n", "KEYFILE:2: the file ends without the initial chaining value"},
        {"short key", "# k\n" + key.substr(1) + "\n" + iv + "\n", "KEYFILE:2: the key is not 32 hexadecimal digits"},
        {"long chaining value", key + "\n" + iv + "0\n",
         "KEYFILE:2: the initial chaining value is not 32 hexadecimal digits"},
        {"not hex", key + "\n" + iv.substr(0, 31) + "g\n",
         "KEYFILE:2: the initial chaining value is not 32 hexadecimal digits"},
        {"inner blank", key.substr(0, 16) + " " + key.substr(16) + "\n" + iv + "\n",
         "KEYFILE:1: the key is not 32 hexadecimal digits"},
        {"0x prefix", "0x" + key + "\n" + iv + "\n", "KEYFILE:1: the key is not 32 hexadecimal digits"},
        {"NUL byte", key + "\n" + iv + std::string(1, '\0') + "\n",
         "KEYFILE:2: the initial chaining value is not 32 hexadecimal digits"},
        {"CR inside", key + "\r \n" + iv + "\n", "KEYFILE:1: the key is not 32 hexadecimal digits"},
        {"third value", key + "\n" + iv + "\n\n" + key + "\n",
         "KEYFILE:4: a third value: the file holds the key and the chaining value only"},
        {"a directory", "", "KEYFILE: can't read the key file: Is a directory"},
        {"over the limit", key + "\n" + iv + "\n" + padding + "#",
         "KEYFILE: over 4096 bytes, too large for a key file"},
        {"endless", "", "KEYFILE: over 4096 bytes, too large for a key file", "/dev/zero"},
        {"read error", "", "KEYFILE: can't read the key file: Input/output error", "/proc/self/mem"},
    };
    writeFile(file("content"), "content");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string keyFile = c.path != nullptr ? c.path : file(c.name);
        if (std::string(c.name) == "a directory")
            ASSERT_EQ(mkdir(keyFile.c_str(), 0755), 0);
        else if (std::string(c.name) != "missing" && c.path == nullptr)
            writeFile(keyFile, c.text);
        Result r = tool({"--key-file", keyFile, "create", file("content"), file("header")});
        // Status 2 is kept apart from the 1 of a wrong command line and from the statuses of 100
        // and up that the commands give.
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        // The whole text must be equal, which is also what shows that no digit of a key gets into
        // the message. The path serves as a replacement pattern, so it must not contain "$".
        EXPECT_EQ(r.err, "upgradesign: " + std::regex_replace(c.message, std::regex("KEYFILE"), keyFile) + "\n");
        EXPECT_FALSE(exists(file("header")));
    }
}
