// SPDX-License-Identifier: MIT
// Upgrade files with a public-key signature block, as boards see them: one
// built with the tests' keys (fleet.pub: the keys "first" and "second"), one
// built without keys, and, on a build host, upgradesign check --verify-key.
// The blocks are signed here by the openssl command, digests and all, apart
// from any code of ours but the block's layout.
#include "tests/support/capture.h"
#include "tests/support/system_fixture.h"
#include "tests/support/upgrade_access.h"
#include "unitctl/signing/boardkeys.h"
#include "unitctl/signing/upgradeblock.h"
#include "unitctl/signing/upgradecmd.h"

#include <gtest/gtest.h>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>

using testsupport::captured;
using testsupport::readFile;
using testsupport::Result;
using testsupport::runHost;
using testsupport::SystemTest;
using testsupport::upgradeContent;
using testsupport::UsingAccess;
using testsupport::writeFile;

namespace {

std::string keyPath(const std::string& name) { return std::string(UPGRADE_KEYS_DIR) + "/" + name; }

const uint8_t* bytes(const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); }

// r and s of a DER ECDSA signature, 32 bytes each.
std::string rawSignature(const std::string& der)
{
    std::string raw;
    size_t at = 2;  // SEQUENCE, length (under 128)
    for (int i = 0; i < 2 && at + 2 <= der.size(); ++i) {
        size_t length = static_cast<uint8_t>(der[at + 1]);
        std::string number = der.substr(at + 2, length);
        while (number.size() > 32 && number[0] == '\0')
            number.erase(0, 1);
        if (number.size() > 32)
            return "";
        raw += std::string(32 - number.size(), '\0') + number;
        at += 2 + length;
    }
    return raw;
}

}  // namespace

class UpgradeKeys : public SystemTest {
protected:
    std::string file(const std::string& name) const { return dir_.file(name); }

    // The SHA-256 of `bytes` by the openssl command.
    std::string digestOf(const std::string& bytes) const
    {
        writeFile(file("digested"), bytes);
        Result r = runHost({"openssl", "dgst", "-sha256", "-binary", "-out", file("digest"), file("digested")});
        EXPECT_EQ(r.status, 0) << "the openssl command is needed (scripts/setup installs it)";
        return readFile(file("digest"));
    }

    // The key id of a key, from the DER of its public half as openssl writes it.
    std::string keyId(const std::string& key) const
    {
        auto known = keyIds_.find(key);
        if (known != keyIds_.end())
            return known->second;
        Result r =
            runHost({"openssl", "pkey", "-in", keyPath(key), "-pubout", "-outform", "DER", "-out", file("key.der")});
        EXPECT_EQ(r.status, 0) << r.err;
        return keyIds_[key] = digestOf(readFile(file("key.der"))).substr(0, UPGRADE_KEY_ID_SIZE);
    }

    static std::string idText(const std::string& id)
    {
        char text[UPGRADE_KEY_ID_TEXT];
        UpgradeKeyIdText(bytes(id), text);
        return text;
    }

    // `upgrade` with its block signed by `key`.
    std::string signedBy(std::string upgrade, const std::string& key) const
    {
        std::string content = upgrade.substr(UPGRADE_HEADER_SIZE);
        uint8_t message[UPGRADE_SIGNED_SIZE];
        UpgradeSignedMessage(content.size(), bytes(digestOf(content)), message);
        writeFile(file("message"), std::string(reinterpret_cast<const char*>(message), sizeof message));
        Result r = runHost(
            {"openssl", "dgst", "-sha256", "-sign", keyPath(key), "-out", file("signature.der"), file("message")});
        EXPECT_EQ(r.status, 0) << r.err;
        UpgradeBlock block{{}, content.size(), {}};
        std::string id = keyId(key);
        std::copy(id.begin(), id.end(), block.keyId);
        std::string raw = rawSignature(readFile(file("signature.der")));
        EXPECT_EQ(raw.size(), UPGRADE_SIGNATURE_SIZE);
        std::copy(raw.begin(), raw.end(), block.signature);
        UpgradeWriteBlock(reinterpret_cast<uint8_t*>(upgrade.data()), block);
        return upgrade;
    }

    // The header the simulated board writes for `content` (its MAC alone),
    // and the content behind it.
    std::string macOnly(const std::string& content) const
    {
        writeFile(file("content"), content);
        Result r = unitctl({"createsign", file("content"), file("header")});
        EXPECT_EQ(r.status, 0);
        return readFile(file("header")) + content;
    }

    // The check of `upgrade` by `tool` ("unitctl-sim-keyed", "unitctl-sim", or
    // upgradesign with its arguments).
    Result check(const std::string& upgrade, const std::vector<std::string>& tool) const
    {
        writeFile(file("upgrade"), upgrade);
        std::vector<std::string> args(tool.begin() + 1, tool.end());
        args.push_back(file("upgrade"));
        return testsupport::run(tool[0], args, board().dir());
    }

    // The check of `upgrade` by the board with keys, in this process, its
    // content taken `how`.
    Result checkHere(const std::string& upgrade, UpgradeAccess how) const
    {
        writeFile(file("upgrade"), upgrade);
        UsingAccess taken(how);
        Result r;
        auto output = captured([&] { r.status = UpgradeCheckSign(file("upgrade").c_str(), UpgradeBoardKeyCheck()); });
        r.out = output.out;
        r.err = output.err;
        return r;
    }

private:
    mutable std::map<std::string, std::string> keyIds_;
};

// Every change a forger or a fault can make, as each kind of board takes
// it: a board with keys refuses all but the genuine file with 104 and one
// line that says why (a MAC mismatch with the dump of the stored MAC, as
// ever); a board without keys looks at the MAC alone, and accepts the
// forgery of whoever holds its MAC key. upgradesign agrees to the byte.
TEST_F(UpgradeKeys, TamperedFilesAsEachBoardTakesThem)
{
    const std::string content = upgradeContent(1300);
    const std::string genuine = signedBy(macOnly(content), "first.key");
    const std::string first = idText(keyId("first.key"));
    using Change = std::function<std::string(const std::string&)>;
    auto flip = [](size_t at, int bit = 1) {
        return [at, bit](const std::string& genuineFile) {
            std::string f = genuineFile;
            f[at] = static_cast<char>(f[at] ^ bit);
            return f;
        };
    };
    auto set = [](size_t at, char value) {
        return [at, value](const std::string& genuineFile) {
            std::string f = genuineFile;
            f[at] = value;
            return f;
        };
    };
    std::string other = content;
    other[5] ^= 0x40;
    const std::string otherFile = signedBy(macOnly(other), "first.key");
    const std::string forged = content.substr(0, 700) + "forged" + content.substr(706);
    const std::string unknown = idText(keyId("other.key"));
    std::string flippedId = keyId("first.key");
    flippedId[0] = static_cast<char>(flippedId[0] ^ 1);
    std::string lastFlippedId = keyId("first.key");
    lastFlippedId[UPGRADE_KEY_ID_SIZE - 1] = static_cast<char>(lastFlippedId[UPGRADE_KEY_ID_SIZE - 1] ^ 1);
    const std::string DUMP = "the stored MAC's dump";
    const struct {
        const char* what;
        Change change;
        bool macWrong;
        std::string keyed;  // the line on standard error of the board with keys; "" for OK
    } cases[] = {
        {"genuine", [](const std::string& f) { return f; }, false, ""},
        {"one content byte", flip(512 + 600), true, DUMP},
        {"one MAC byte, the block right", flip(9), true, DUMP},
        {"one signature byte, the MAC right", flip(40 + 5), false, "Upgrade: bad signature by key " + first},
        {"the last signature byte", flip(103, 0x80), false, "Upgrade: bad signature by key " + first},
        {"the key id", flip(24), false, "Upgrade: signed by an unknown key " + idText(flippedId)},
        {"the key id's last byte", flip(24 + UPGRADE_KEY_ID_SIZE - 1), false,
         "Upgrade: signed by an unknown key " + idText(lastFlippedId)},
        {"the length", flip(32), false, "Upgrade: the signature is for 1301 bytes of content, not 1300"},
        {"the magic", flip(18), false, "Upgrade: no signature block"},
        {"format version 2", set(22, 2), false, "Upgrade: malformed signature block: unknown format version"},
        {"algorithm 2", set(23, 2), false, "Upgrade: malformed signature block: unknown algorithm"},
        {"a byte after the block", set(300, 1), false,
         "Upgrade: malformed signature block: reserved bytes after it are not zero"},
        {"the block of another file",
         [&](const std::string& f) {
             return std::string(f).replace(18, UPGRADE_BLOCK_SIZE, otherFile, 18, UPGRADE_BLOCK_SIZE);
         },
         false, "Upgrade: bad signature by key " + first},
        {"the block cut short (s zero)", [](const std::string& f) { return std::string(f).replace(72, 32, 32, '\0'); },
         false, "Upgrade: bad signature by key " + first},
        {"no block", [&](const std::string&) { return macOnly(content); }, false, "Upgrade: no signature block"},
        {"signed by a key the board lacks", [&](const std::string&) { return signedBy(macOnly(content), "other.key"); },
         false, "Upgrade: signed by an unknown key " + unknown},
        {"signed by the fleet's second key",
         [&](const std::string&) { return signedBy(macOnly(content), "second.key"); }, false, ""},
        {"a forger with the MAC key keeps the genuine block",
         [&](const std::string& f) {
             return macOnly(forged).replace(18, UPGRADE_BLOCK_SIZE, f, 18, UPGRADE_BLOCK_SIZE);
         },
         false, "Upgrade: bad signature by key " + first},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string upgrade = c.change(genuine);
        Result keyed = check(upgrade, {"unitctl-sim-keyed", "checksign"});
        bool ok = c.keyed.empty();
        EXPECT_EQ(keyed.status, ok ? 0 : 104);
        EXPECT_EQ(keyed.out, ok ? "Signature OK\n" : "Signature invalid\n");
        if (c.keyed == DUMP)
            EXPECT_TRUE(std::regex_match(keyed.err, std::regex("0x[0-9a-f]+: ( [0-9a-f]{2}){16}\n"))) << keyed.err;
        else
            EXPECT_EQ(keyed.err, ok ? "" : c.keyed + "\n");

        Result plain = check(upgrade, {"unitctl-sim", "checksign"});
        EXPECT_EQ(plain.status, c.macWrong ? 104 : 0);
        EXPECT_EQ(plain.out, c.macWrong ? "Signature invalid\n" : "Signature OK\n");
#ifdef UPGRADESIGN_PATH
        // The dump starts with the address of the bytes in the process.
        auto withoutAddresses = [](const std::string& text) {
            return std::regex_replace(text, std::regex("0x[0-9a-f]+: "), "ADDRESS: ");
        };
        Result host = check(upgrade, {UPGRADESIGN_PATH, "--verify-key", keyPath("fleet.pub"), "check"});
        EXPECT_EQ(host.status, keyed.status);
        EXPECT_EQ(host.out, keyed.out);
        EXPECT_EQ(withoutAddresses(host.err), withoutAddresses(keyed.err));
        Result hostPlain = check(upgrade, {UPGRADESIGN_PATH, "check"});
        EXPECT_EQ(hostPlain.status, plain.status);
        EXPECT_EQ(hostPlain.out, plain.out);
#endif
    }
}

// Genuine files pass whatever their length: where the digest's padding
// takes one block or two (55 and 56 bytes past a block) and around each
// block's end, and the same beside every run the content comes in: a chunk,
// the 2 KiB runs that mapped content goes to the digest in, a read buffer, a
// map window (1 MiB: for speed, one file past one window's end and one over
// three windows). The board checks them as built (the tool), and here both
// ways: mapped, as on the board, and read.
TEST_F(UpgradeKeys, GenuineFilesOfEveryLengthPass)
{
    constexpr size_t CHUNK = UPGRADE_CHUNK_SIZE;
    constexpr size_t WINDOW = 2048 * CHUNK;
    std::set<size_t> sizes = {
        0, 1, 54, 55, 56, 57, 62, 63, 64, 65, 119, 120, 127, 128, 2048 + 612, WINDOW + 100, 2 * WINDOW + CHUNK + 55};
    for (size_t run : {CHUNK, 4 * CHUNK, size_t{UPGRADE_READ_SIZE}}) {
        for (size_t near : {run - 9, run - 8, run - 1, run, run + 1, run + 55, run + 56})
            sizes.insert(near);
    }
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        const std::string upgrade = signedBy(macOnly(upgradeContent(size)), "second.key");
        const struct {
            const char* how;
            Result result;
        } checks[] = {
            {"the tool", check(upgrade, {"unitctl-sim-keyed", "checksign"})},
            {"mapped", checkHere(upgrade, UpgradeAccess::Map)},
            {"read", checkHere(upgrade, UpgradeAccess::Read)},
        };
        for (const auto& c : checks) {
            EXPECT_EQ(c.result.out, "Signature OK\n") << c.how;
            EXPECT_EQ(c.result.err, "") << c.how;
            EXPECT_EQ(c.result.status, 0) << c.how;
        }
    }
}
