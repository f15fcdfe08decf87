// SPDX-License-Identifier: MIT
// The file of upgrade public keys as the configure of a keyed board reads it
// (publickeys_read.cmake, the reader of a whole configure at a fraction of
// its cost), against OpenSSL's PEM reader, which reads every key of the file
// in turn as upgradesign --verify-key does: the board must trust exactly the
// keys OpenSSL reads, or the configure must stop, naming the file and the
// line.
#include "tests/support/board_fixture.h"
#include "tests/support/process.h"
#include "unitctl/signing/keycheck.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <algorithm>
#include <cstring>
#include <optional>
#include <regex>
#include <string>
#include <vector>

using testsupport::readFile;
using testsupport::Result;
using testsupport::runHost;
using testsupport::TempDir;
using testsupport::writeFile;
using namespace std::string_literals;

namespace {

using KeyIds = std::vector<std::string>;

std::string idText(const uint8_t id[UPGRADE_KEY_ID_SIZE])
{
    char text[UPGRADE_KEY_ID_TEXT];
    UpgradeKeyIdText(id, text);
    return text;
}

// The id of a key OpenSSL read, from its DER form as OpenSSL writes it.
std::string opensslId(EVP_PKEY* key)
{
    unsigned char* der = nullptr;
    int length = i2d_PUBKEY(key, &der);
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    bool ok = length > 0 && EVP_Digest(der, static_cast<size_t>(length), digest, &size, EVP_sha256(), nullptr) == 1;
    OPENSSL_free(der);
    return ok ? idText(digest) : "";
}

// The keys OpenSSL's PEM reader finds in `text`, one "PUBLIC KEY" block
// after the other up to the last, as upgradesign --verify-key reads them;
// nothing when it refuses a block or fails other than for want of another.
std::optional<KeyIds> opensslKeys(const std::string& text)
{
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    KeyIds ids;
    bool ok = bio != nullptr;
    char* name = nullptr;
    char* headers = nullptr;
    unsigned char* der = nullptr;
    long length = 0;
    while (ok && PEM_read_bio(bio, &name, &headers, &der, &length) == 1) {
        const unsigned char* at = der;
        EVP_PKEY* key = strcmp(name, "PUBLIC KEY") == 0 ? d2i_PUBKEY(nullptr, &at, length) : nullptr;
        ok = key != nullptr && at == der + length;
        if (ok)
            ids.push_back(opensslId(key));
        EVP_PKEY_free(key);
        OPENSSL_free(name);
        OPENSSL_free(headers);
        OPENSSL_free(der);
    }
    unsigned long error = ERR_peek_last_error();
    ok = ok && ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE;
    ERR_clear_error();
    BIO_free(bio);
    return ok ? std::optional<KeyIds>(ids) : std::nullopt;
}

struct Configured {
    Result result;
    KeyIds ids;  // of the points it printed, as the board makes key ids
};

Configured configure(const std::string& file)
{
    Configured c{runHost({CMAKE_COMMAND, "-DSOURCE=" + std::string(SOURCE_DIR), "-DKEYS=" + file, "-P",
                          std::string(SOURCE_DIR) + "/tests/system/publickeys_read.cmake"}),
                 {}};
    const std::regex key("-- key ([0-9a-f]{130})\n");
    for (std::sregex_iterator at(c.result.out.begin(), c.result.out.end(), key), end; at != end; ++at) {
        std::vector<uint8_t> point;
        for (size_t i = 0; i < UPGRADE_PUBLIC_KEY_SIZE; ++i)
            point.push_back(static_cast<uint8_t>(std::stoi((*at)[1].str().substr(2 * i, 2), nullptr, 16)));
        uint8_t id[UPGRADE_KEY_ID_SIZE];
        UpgradeKeyId(point.data(), id);
        c.ids.push_back(idText(id));
    }
    return c;
}

std::string keyText(const std::string& name) { return readFile(std::string(SOURCE_DIR) + "/tests/system/" + name); }

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string crlf(const std::string& text) { return replaced(text, "\n", "\r\n"); }

// `text` after comment lines that make it `size` bytes long.
std::string paddedTo(size_t size, const std::string& text)
{
    std::string padded;
    for (size_t rest = size - text.size(); rest > 0; rest -= std::min<size_t>(rest, 100))
        padded += "#" + std::string(std::min<size_t>(rest, 100) - 2, '-') + "\n";
    return padded + text;
}

}  // namespace

// The tests' two keys, whole and in pieces, and a file to write.
class PublicKeysFile : public ::testing::Test {
protected:
    const std::string FIRST = keyText("upgradekeys/first.pub");
    const std::string SECOND = keyText("upgradekeys/second.pub");
    const std::string BEGIN = "-----BEGIN PUBLIC KEY-----";
    const std::string END = "-----END PUBLIC KEY-----";
    // FIRST's base64 on one line.
    const std::string BASE64 =
        replaced(FIRST.substr(BEGIN.size() + 1, FIRST.size() - BEGIN.size() - END.size() - 2), "\n", "");
    TempDir dir_;
    const std::string file_ = dir_.file("keys.pub");

    Configured configureWith(const std::string& text) const
    {
        writeFile(file_, text);
        return configure(file_);
    }
};

// Each row: a file, and the keys that OpenSSL and the board both read from
// it, by name.
TEST_F(PublicKeysFile, BoardTrustsTheKeysOpenSslReads)
{
    const KeyIds BOTH = {"first", "second"};
    const struct {
        const char* what;
        std::string text;
        KeyIds keys;
    } cases[] = {
        {"two keys", FIRST + SECOND, BOTH},
        {"'# [' and '# ]' around a key", "# [\n" + FIRST + "# ]\n" + SECOND, BOTH},
        {"semicolons in comments", "# one; two\n" + FIRST + "#;\n" + SECOND, BOTH},
        {"comments ending in a backslash", "# C:\\keys\\\n" + FIRST + "  # \\\n" + SECOND, BOTH},
        {"non-ASCII comments", "# cl\xc3\xa9 de Jos\xc3\xa9\n" + FIRST + "# \xff\xfe\n" + SECOND, BOTH},
        {"CRLF line ends", crlf("# fleet\n\n" + FIRST + "\n" + SECOND), BOTH},
        {"the last line without its line end", FIRST + SECOND.substr(0, SECOND.size() - 1), BOTH},
        {"blanks after the lines and around the base64",
         BEGIN + " \t\n  " + BASE64.substr(0, 64) + " \n\t" + BASE64.substr(64) + "\n" + END + "\t \n",
         {"first"}},
        {"the base64 in lines of other lengths",
         BEGIN + "\n" + BASE64.substr(0, 76) + "\n" + BASE64.substr(76, 3) + "\n" + BASE64.substr(79) + "\n" + END +
             "\n",
         {"first"}},
        {"a comment of 200 bytes", "#" + std::string(199, '-') + "\n" + FIRST, {"first"}},
        {"a file of 65536 bytes, the most", paddedTo(65536, FIRST), {"first"}},
        // OpenSSL drops the bits of the last letter that no byte holds.
        {"base64 with bits beyond its bytes", replaced(FIRST, "Cg==", "Ch=="), {"first"}},
    };
    const std::optional<KeyIds> first = opensslKeys(FIRST);
    const std::optional<KeyIds> second = opensslKeys(SECOND);
    ASSERT_TRUE(first && first->size() == 1 && second && second->size() == 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KeyIds expected;
        for (const std::string& name : c.keys)
            expected.push_back(name == "first" ? first->front() : second->front());
        Configured configured = configureWith(c.text);
        EXPECT_EQ(configured.result.status, 0) << configured.result.err;
        EXPECT_EQ(configured.ids, expected);
        EXPECT_EQ(opensslKeys(c.text), std::optional<KeyIds>(expected));
    }
}

// Each row: a file that OpenSSL reads otherwise than a reader of its lines
// would (or that a terminal shows otherwise), and the line and the reason
// of the refusal.
TEST_F(PublicKeysFile, WhatOpenSslCouldReadOtherwiseIsRefusedAtItsLine)
{
    const std::string NOT_PEM = "not a public key in PEM (-----BEGIN PUBLIC KEY-----)";
    const std::string NOT_BASE64 = "not base64, in the key begun on line 1";
    const std::string LONG = "a line over 200 bytes, which OpenSSL reads in pieces";
    const std::string HOSTILE_COMMENTS = crlf("# [\n# C:\\\n# \xc3\xa9;\n" + FIRST + "# ]\n");
    const struct {
        const char* what;
        std::string text;
        int line;
        std::string why;
    } cases[] = {
        {"a bad line after hostile comments, numbered right", HOSTILE_COMMENTS + "oops\n", 9, NOT_PEM},
        // OpenSSL ends the line at the NUL: it sees the second key alone.
        {"a NUL in a comment", "# note\0"s + FIRST + SECOND, 1, "control character 0x00"},
        // A terminal shows a key there; OpenSSL sees none.
        {"a CR alone in a comment", "# note\r" + FIRST, 1, "control character 0x0d"},
        {"a point off the curve", SECOND + keyText("publickeys/off-curve.pub"), 5,
         "not a P-256 public key: OpenSSL refuses its point"},
        // OpenSSL takes no line for -----BEGIN that does not start with it.
        {"blanks before -----BEGIN", SECOND + " " + FIRST, 5, NOT_PEM},
        {"blanks before -----END", replaced(FIRST, END, " " + END), 4, NOT_BASE64},
        // OpenSSL takes the lines before a blank one for headers.
        {"a blank line in the base64", replaced(FIRST, "XYm\n", "XYm\n\n"), 3, NOT_BASE64},
        // OpenSSL reads the line in pieces, the second of which is a key's
        // first line.
        {"a long comment holding a key", "#" + std::string(253, '-') + FIRST, 1, LONG},
        {"a comment of 201 bytes", "#" + std::string(200, '-') + "\n" + FIRST, 1, LONG},
        {"a byte order mark", "\xef\xbb\xbf" + FIRST, 1, NOT_PEM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Configured configured = configureWith(c.text);
        EXPECT_NE(configured.result.status, 0);
        EXPECT_TRUE(configured.ids.empty());
        const std::string err = std::regex_replace(configured.result.err, std::regex("\n *"), " ");
        const std::string where = "UNITCTL_UPGRADE_PUBLIC_KEYS: " + file_ + ":" + std::to_string(c.line) + ": ";
        EXPECT_NE(err.find(where + c.why), std::string::npos) << err;
    }
}
