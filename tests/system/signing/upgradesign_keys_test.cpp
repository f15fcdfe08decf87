// SPDX-License-Identifier: MIT
// upgradesign's public-key commands: key pairs, signing a header's block,
// showing it; and the board built with the tests' keys taking what it signs.
#include "tests/support/system_fixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <regex>
#include <string>

using testsupport::Process;
using testsupport::readFile;
using testsupport::Result;
using testsupport::run;
using testsupport::runHost;
using testsupport::SystemTest;
using testsupport::upgradeContent;
using testsupport::writeFile;

namespace {

unsigned modeOf(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace

class UpgradesignKeys : public SystemTest {
protected:
    std::string file(const std::string& name) const { return dir_.file(name); }
    static Result tool(const std::vector<std::string>& args) { return run(UPGRADESIGN_PATH, args); }
    Result keyedBoard(const std::string& upgrade) const
    {
        return run("unitctl-sim-keyed", {"checksign", upgrade}, board().dir());
    }

    // A test key, copied here with `mode` (git keeps no modes but the
    // executable bit).
    std::string key(const std::string& name, mode_t mode = 0600) const
    {
        std::string path = file(name);
        writeFile(path, readFile(std::string(UPGRADE_KEYS_DIR) + "/" + name));
        EXPECT_EQ(chmod(path.c_str(), mode), 0);
        return path;
    }

    // A file the openssl command writes (keys of other kinds and forms).
    std::string openssl(const std::vector<std::string>& words, const std::string& name, mode_t mode = 0600) const
    {
        std::vector<std::string> command = {"openssl"};
        command.insert(command.end(), words.begin(), words.end());
        command.insert(command.end(), {"-out", file(name)});
        Result r = runHost(command);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(chmod(file(name).c_str(), mode), 0);
        return file(name);
    }

    // An upgrade file of `bytes` with the header upgradesign made.
    std::string upgrade(const std::string& bytes, const std::vector<std::string>& options = {})
    {
        writeFile(file("content"), bytes);
        std::vector<std::string> args = options;
        args.insert(args.end(), {"create", file("content"), file("header")});
        Result r = tool(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out + r.err, "");
        writeFile(file("upgrade"), readFile(file("header")) + bytes);
        return file("upgrade");
    }
};

// A new pair signs what its public key checks and the board, which lacks it,
// refuses; the fleet's key, signing the same file in place, makes the board
// take it with the MAC and the content as they were; a header signed for its
// content beside it does too.
TEST_F(UpgradesignKeys, WhatItSignsTheBoardTakes)
{
    Result made = tool({"keygen", file("new.key"), file("new.pub")});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_TRUE(std::regex_match(made.out, std::regex("key id: [0-9a-f]{16}\n"))) << made.out;
    EXPECT_EQ(modeOf(file("new.key")), 0600u);
    EXPECT_EQ(modeOf(file("new.pub")) & 0600u, 0600u);

    const std::string bytes = upgradeContent(5000);
    const std::string path = upgrade(bytes, {"--sign-key", file("new.key")});
    Result shown = tool({"show", path});
    EXPECT_EQ(shown.out, "signature block: format 1, ECDSA P-256 over SHA-256\n" + made.out + "content length: 5000\n");
    EXPECT_EQ(tool({"--verify-key", file("new.pub"), "check", path}).out, "Signature OK\n");
    EXPECT_EQ(keyedBoard(path).status, 104);

    const std::string before = readFile(path);
    Result r = tool({"--sign-key", key("first.key"), "sign", path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    const std::string after = readFile(path);
    EXPECT_EQ(after.substr(0, 18), before.substr(0, 18)) << "the tag and the MAC";
    EXPECT_EQ(after.substr(512), bytes);
    r = keyedBoard(path);
    EXPECT_EQ(r.out, "Signature OK\n");
    EXPECT_EQ(r.status, 0);

    const std::string header = file("header");
    EXPECT_EQ(tool({"--sign-key", key("second.key"), "sign", header, file("content")}).status, 0);
    writeFile(path, readFile(header) + bytes);
    EXPECT_EQ(keyedBoard(path).out, "Signature OK\n");
}

// pubkey writes the public key of a private key file as the board's build
// reads it, byte for byte the PEM that openssl pkey -pubout writes. A file
// whose name begins like a PKCS #11 URI, without its colon, is a file.
TEST_F(UpgradesignKeys, PubkeyWritesThePublicKey)
{
    const std::string expected = readFile(std::string(UPGRADE_KEYS_DIR) + "/first.pub");
    Result r = tool({"pubkey", key("first.key"), file("written.pub")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(file("written.pub")), expected);
    EXPECT_EQ(r.out, "key id: e5d3cbdb45bc6c05\n");
    // A public key is for everyone to read, as far as the umask lets it.
    const mode_t mask = umask(0);
    umask(mask);
    struct stat written {};
    ASSERT_EQ(stat(file("written.pub").c_str(), &written), 0);
    EXPECT_EQ(written.st_mode & 07777, 0644 & ~mask);

    writeFile(file("pkcs11-first.key"), readFile(key("first.key")));
    ASSERT_EQ(chmod(file("pkcs11-first.key").c_str(), 0600), 0);
    r = runHost({"sh", "-c", "cd \"$1\" && exec \"$2\" pubkey pkcs11-first.key named.pub", "sh", dir_.path(),
                 UPGRADESIGN_PATH});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(file("named.pub")), expected);
}

// A private key that others may read signs nothing; a pair is never written
// over; a key file that is not of the kind asked for is named. No key text
// is ever printed. Status 2, and no header is written.
TEST_F(UpgradesignKeys, KeysRefused)
{
    writeFile(file("content"), "content");
    const std::string privateText = readFile(std::string(UPGRADE_KEYS_DIR) + "/first.key");
    const std::string keyBody = privateText.substr(28, 40);  // inside the base64
    ASSERT_EQ(tool({"keygen", file("pair.key"), file("pair.pub")}).status, 0);
    const std::string pair = readFile(file("pair.key"));
    struct Case {
        std::string what;
        std::vector<std::string> args;
        std::string err;
    };
    std::vector<Case> cases = {
        {"group-readable",
         {"--sign-key", key("first.key", 0640), "create", file("content"), file("header")},
         "upgradesign: " + file("first.key") +
             ": a private key must be readable by its owner only (its mode is 0640): chmod 600 it\n"},
        {"other-readable",
         {"--sign-key", key("second.key", 0604), "sign", file("content")},
         "upgradesign: " + file("second.key") +
             ": a private key must be readable by its owner only (its mode is 0604): chmod 600 it\n"},
        {"a public key to sign with, of the mode a public key has",
         {"--sign-key", key("first.pub", 0644), "create", file("content"), file("header")},
         "upgradesign: " + file("first.pub") + ": a public key, not a private key\n"},
        {"a private key to check with",
         {"--verify-key", key("other.key"), "check", file("content")},
         "upgradesign: " + file("other.key") + ": a private key, not a public key\n"},
        {"no private key",
         {"--sign-key", file("none.key"), "sign", file("content")},
         "upgradesign: can't open the key file " + file("none.key") + ": No such file or directory\n"},
        {"no public keys",
         {"--verify-key", file("none.pub"), "check", file("content")},
         "upgradesign: can't open the key file " + file("none.pub") + ": No such file or directory\n"},
        {"a pair over a pair",
         {"keygen", file("pair.key"), file("new.pub")},
         "upgradesign: can't create " + file("pair.key") + ": File exists (a key file is never written over)\n"},
        {"a public key written over",
         {"pubkey", key("other.key"), file("pair.pub")},
         "upgradesign: can't create " + file("pair.pub") + ": File exists (a key file is never written over)\n"},
        {"a public key's public key",
         {"pubkey", key("first.pub", 0644), file("new.pub")},
         "upgradesign: " + file("first.pub") + ": a public key, not a private key\n"},
        {"half a pair",
         {"keygen", file("half.key"), file("pair.pub")},
         "upgradesign: can't create " + file("pair.pub") + ": File exists (a key file is never written over)\n"},
    };
    // Keys of another curve, of the same size too, and of another algorithm,
    // each half where the other is asked for after it.
    const struct {
        const char* name;
        std::vector<std::string> genpkey;
    } others[] = {
        {"secp384r1", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-384"}},
        {"secp256k1", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:secp256k1"}},
        {"ED25519", {"-algorithm", "ED25519"}},
    };
    for (const auto& other : others) {
        std::vector<std::string> genpkey = {"genpkey"};
        genpkey.insert(genpkey.end(), other.genpkey.begin(), other.genpkey.end());
        const std::string privateKey = openssl(genpkey, std::string(other.name) + ".key");
        const std::string publicKey = openssl({"pkey", "-in", privateKey, "-pubout"}, std::string(other.name) + ".pub");
        const std::string notP256 = std::string(": not a P-256 key (") + other.name + ")\n";
        cases.push_back({std::string(other.name) + " to sign with",
                         {"--sign-key", privateKey, "sign", file("content")},
                         "upgradesign: " + privateKey + notP256});
        cases.push_back({std::string(other.name) + " to check with",
                         {"--verify-key", publicKey, "check", file("content")},
                         "upgradesign: " + publicKey + notP256});
        cases.push_back({std::string(other.name) + " as the private key to check with",
                         {"--verify-key", privateKey, "check", file("content")},
                         "upgradesign: " + privateKey + ": a private key, not a public key\n"});
    }
    // One wrong key among good ones is still refused.
    writeFile(file("mixed.pub"), readFile(key("first.pub")) + "\n" + readFile(file("secp384r1.pub")));
    cases.push_back({"a file of keys with one of another curve",
                     {"--verify-key", file("mixed.pub"), "check", file("content")},
                     "upgradesign: " + file("mixed.pub") + ": not a P-256 key (secp384r1)\n"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Result r = tool(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ((r.out + r.err).find(keyBody), std::string::npos);
        EXPECT_NE(access(file("header").c_str(), F_OK), 0);
    }
    EXPECT_EQ(readFile(file("pair.key")), pair);
    EXPECT_NE(access(file("half.key").c_str(), F_OK), 0) << "the private half of a pair that could not be written";
    EXPECT_EQ(readFile(file("content")), "content");
}

// A key id names the key, not the form of its file: a private key written
// with explicit curve parameters signs files that the board built with its
// usual public key takes, and its public key with a compressed point checks
// them.
TEST_F(UpgradesignKeys, KeysInOtherFormsHaveTheirIds)
{
    const std::string explicitKey = openssl({"ec", "-in", key("first.key"), "-param_enc", "explicit"}, "explicit.key");
    const std::string compressed =
        openssl({"ec", "-pubin", "-in", key("first.pub"), "-conv_form", "compressed", "-pubout"}, "compressed.pub");
    const std::string path = upgrade(upgradeContent(2000), {"--sign-key", explicitKey});
    Result r = keyedBoard(path);
    EXPECT_EQ(r.out, "Signature OK\n");
    EXPECT_EQ(r.err, "");
    r = tool({"--verify-key", compressed, "check", path});
    EXPECT_EQ(r.out, "Signature OK\n");
    EXPECT_EQ(r.err, "");
}

// sign writes the whole of the reserved bytes: a block over old bytes that
// are not zero (another tool's, a damaged header's) is one the board takes,
// and the MAC and the content stay as they were.
TEST_F(UpgradesignKeys, SignZeroesTheReservedBytesAfterTheBlock)
{
    const std::string bytes = upgradeContent(3000);
    (void)upgrade(bytes);
    std::string dirty = readFile(file("header"));
    for (size_t i = 18; i < 512; ++i)
        dirty[i] = static_cast<char>(dirty[i] ^ (0x80 | i));
    const std::string signKey = key("first.key");
    for (bool alone : {false, true}) {
        SCOPED_TRACE(alone ? "sign HEADER CONTENT" : "sign UPGRADE");
        writeFile(file("header"), dirty);
        writeFile(file("upgrade"), dirty + bytes);
        std::vector<std::string> args = {"--sign-key", signKey, "sign", file("upgrade")};
        if (alone)
            args = {"--sign-key", signKey, "sign", file("header"), file("content")};
        Result r = tool(args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        if (alone)
            writeFile(file("upgrade"), readFile(file("header")) + bytes);
        const std::string signedFile = readFile(file("upgrade"));
        EXPECT_EQ(signedFile.substr(0, 18), dirty.substr(0, 18)) << "the tag and the MAC";
        EXPECT_EQ(signedFile.substr(104, 408), std::string(408, '\0'));
        EXPECT_EQ(signedFile.substr(512), bytes);
        EXPECT_EQ(tool({"--verify-key", key("first.pub"), "check", file("upgrade")}).out, "Signature OK\n");
        r = keyedBoard(file("upgrade"));
        EXPECT_EQ(r.out, "Signature OK\n");
        EXPECT_EQ(r.status, 0);
    }
}

// What show and sign say of files that are no upgrade with a block, of a
// header without its content, of a directory and of content that can't be
// read; no file is changed.
TEST_F(UpgradesignKeys, ShowAndSignOfOtherFiles)
{
    const std::string path = upgrade("content");
    const std::string dir = file("directory");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    ASSERT_EQ(link(file("header").c_str(), file("header-link").c_str()), 0);
    std::string header = readFile(file("header"));
    writeFile(file("short"), header.substr(0, 300));
    header[22] = 'x';
    header[18] = 'U';
    header[19] = 'S';
    header[20] = 'I';
    header[21] = 'G';
    writeFile(file("malformed"), header);
    const std::string signKey = key("first.key");
    const std::string files[] = {path, file("header"), file("content"), file("short"), file("malformed")};
    std::vector<std::string> before;
    for (const std::string& name : files)
        before.push_back(readFile(name));
    const std::string tryHelp = "Try 'upgradesign --help'.\n";
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err{};
    } cases[] = {
        {{"show", path}, 0, "no signature block\n"},
        {{"show", file("malformed")}, 0, "malformed signature block: unknown format version\n"},
        {{"show", file("short")}, 103, "Upgrade: Can't read header iErr/512\n"},
        {{"show", file("none")}, 100, "Upgrade: Can't open " + file("none") + "\n"},
        {{"--sign-key", signKey, "sign", file("short")}, 103, "Upgrade: Can't read header iErr/512\n"},
        {{"--sign-key", signKey, "sign", path, file("content")},
         103,
         "Upgrade: " + path + " is not a header alone (512 bytes)\n"},
        {{"--sign-key", signKey, "sign", file("header"), file("none")},
         100,
         "Upgrade: Can't open " + file("none") + "\n"},
        {{"--sign-key", signKey, "sign", file("header")},
         1,
         "",
         "upgradesign: " + file("header") +
             " is a header alone: sign takes it with its CONTENT (sign HEADER CONTENT)\n" + tryHelp},
        {{"--sign-key", signKey, "sign", file("header"), dir},
         103,
         "",
         "upgradesign: can't read " + dir + ": it is a directory\n"},
        {{"--sign-key", signKey, "sign", dir}, 103, "", "upgradesign: can't read " + dir + ": it is a directory\n"},
        // It opens, and its first page reads as an I/O error.
        {{"--sign-key", signKey, "sign", file("header"), "/proc/self/mem"},
         103,
         "",
         "upgradesign: can't read /proc/self/mem: Input/output error\n"},
        {{"--sign-key", signKey, "sign", file("header"), file("header-link")},
         102,
         "Can't write " + file("header") + ": it is the input file\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        Result r = tool(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        for (size_t i = 0; i < before.size(); ++i)
            EXPECT_EQ(readFile(files[i]), before[i]) << files[i];
    }
}

// A FIFO that no one writes to, as the content, the header or the upgrade
// file, is refused at once, never waited on; the time limit makes a wait a
// failure rather than a hang of the suite.
TEST_F(UpgradesignKeys, FifosAreRefusedNotWaitedOn)
{
    const std::string fifo = file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    (void)upgrade("content");
    const std::string header = readFile(file("header"));
    const std::string signKey = key("first.key");
    const std::vector<std::string> cases[] = {
        {"--sign-key", signKey, "sign", file("header"), fifo},
        {"--sign-key", signKey, "sign", fifo},
        {"show", fifo},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        Result r = Process(UPGRADESIGN_PATH, args).finish(std::chrono::seconds(30));
        EXPECT_EQ(r.status, 103);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "upgradesign: can't read " + fifo + ": not a regular file\n");
        EXPECT_EQ(readFile(file("header")), header);
    }
}

// Run with standard input closed (by a daemon, say), the file it opens
// may get descriptor 0: it is a file like any other.
TEST_F(UpgradesignKeys, SignsAndShowsWithStandardInputClosed)
{
    (void)upgrade("content");
    const std::string signKey = key("first.key");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--sign-key", signKey, "sign", file("upgrade")}, {"show", file("upgrade")}}) {
        std::vector<std::string> words = {"sh", "-c", "exec <&-; exec \"$@\"", "sh", UPGRADESIGN_PATH};
        words.insert(words.end(), args.begin(), args.end());
        Result r = runHost(words);
        EXPECT_EQ(r.status, 0) << ::testing::PrintToString(args) << r.out << r.err;
    }
}
