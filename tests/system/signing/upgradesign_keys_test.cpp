// SPDX-License-Identifier: MIT
// upgradesign's public-key commands: key pairs, signing a header's block,
// showing it; and the board built with the tests' keys taking what it signs.
#include "tests/support/system_fixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <regex>
#include <string>

using testsupport::readFile;
using testsupport::Result;
using testsupport::run;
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
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {"group-readable",
         {"--sign-key", key("first.key", 0640), "create", file("content"), file("header")},
         "upgradesign: " + file("first.key") +
             ": a private key must be readable by its owner only (its mode is 0640): chmod 600 it\n"},
        {"other-readable",
         {"--sign-key", key("second.key", 0604), "sign", file("content")},
         "upgradesign: " + file("second.key") +
             ": a private key must be readable by its owner only (its mode is 0604): chmod 600 it\n"},
        {"a public key to sign with",
         {"--sign-key", key("first.pub"), "create", file("content"), file("header")},
         "upgradesign: " + file("first.pub") + ": not a private key in PEM\n"},
        {"a private key to check with",
         {"--verify-key", key("other.key"), "check", file("content")},
         "upgradesign: " + file("other.key") + ": not a file of P-256 public keys in PEM\n"},
        {"a pair over a pair",
         {"keygen", file("pair.key"), file("new.pub")},
         "upgradesign: can't create " + file("pair.key") + ": File exists (a key file is never written over)\n"},
        {"half a pair",
         {"keygen", file("half.key"), file("pair.pub")},
         "upgradesign: can't create " + file("pair.pub") + ": File exists (a key file is never written over)\n"},
    };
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
}

// What show and sign say of files that are no upgrade with a block.
TEST_F(UpgradesignKeys, ShowAndSignOfOtherFiles)
{
    const std::string path = upgrade("content");
    std::string header = readFile(file("header"));
    writeFile(file("short"), header.substr(0, 300));
    header[22] = 'x';
    header[18] = 'U';
    header[19] = 'S';
    header[20] = 'I';
    header[21] = 'G';
    writeFile(file("malformed"), header);
    const std::string signKey = key("first.key");
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out;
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        Result r = tool(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
}
