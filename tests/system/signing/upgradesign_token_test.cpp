// SPDX-License-Identifier: MIT
// upgradesign signing with a key in a PKCS #11 token: SoftHSM2's, made for
// each test in its folder, with a P-256 key pair generated inside it (not
// extractable) and an RSA one. The board's own check, linked in here with
// the public key that upgradesign pubkey wrote, takes what the token signed.
#include "tests/support/capture.h"
#include "tests/support/system_fixture.h"
#include "unitctl/signing/keycheck.h"
#include "unitctl/signing/upgradecmd.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <regex>
#include <string>

using testsupport::captured;
using testsupport::readFile;
using testsupport::Result;
using testsupport::run;
using testsupport::runHost;
using testsupport::SystemTest;
using testsupport::upgradeContent;
using testsupport::writeFile;

namespace {

constexpr const char* MODULE = "/usr/lib/softhsm/libsofthsm2.so";
// opensc's module that logs every call and passes it on to PKCS11SPY.
constexpr const char* SPY_MODULE = "/usr/lib/x86_64-linux-gnu/pkcs11-spy.so";
constexpr const char* PIN = "4711";
constexpr const char* LIBC = "/usr/lib/x86_64-linux-gnu/libc.so.6";

// The point of a P-256 public key in PEM, as a board is built with it.
std::string publicPoint(const std::string& pem)
{
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* key = bio == nullptr ? nullptr : PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    unsigned char point[UPGRADE_PUBLIC_KEY_SIZE];
    size_t length = 0;
    bool ok = key != nullptr &&
              EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &length) == 1;
    EVP_PKEY_free(key);
    BIO_free(bio);
    return ok ? std::string(reinterpret_cast<char*>(point), length) : "";
}

}  // namespace

class UpgradesignToken : public SystemTest {
protected:
    void SetUp() override
    {
        SystemTest::SetUp();
        for (const char* needed : {MODULE, SPY_MODULE})
            ASSERT_EQ(access(needed, R_OK), 0)
                << needed << ": softhsm2 and opensc are needed (scripts/setup installs them)";
        ASSERT_EQ(mkdir(file("tokens").c_str(), 0700), 0);
        writeFile(file("softhsm2.conf"), "directories.tokendir = " + file("tokens") + "\nobjectstore.backend = file\n");
        setenv("SOFTHSM2_CONF", file("softhsm2.conf").c_str(), 1);
        setenv("UPGRADESIGN_PIN", PIN, 1);
        host({"softhsm2-util", "--init-token", "--free", "--label", "fleet", "--pin", PIN, "--so-pin", "8642"});
        keypair("EC:prime256v1", "signer", "01");
        keypair("rsa:1024", "rsa", "02");
    }
    void TearDown() override
    {
        unsetenv("SOFTHSM2_CONF");
        unsetenv("UPGRADESIGN_PIN");
    }

    std::string file(const std::string& name) const { return dir_.file(name); }
    static Result tool(const std::vector<std::string>& args) { return run(UPGRADESIGN_PATH, args); }

    static Result host(const std::vector<std::string>& words)
    {
        Result r = runHost(words);
        EXPECT_EQ(r.status, 0) << words[0] << ": " << r.err;
        return r;
    }
    static Result tokenTool(std::vector<std::string> words)
    {
        words.insert(words.begin(),
                     {"pkcs11-tool", "--module", MODULE, "--token-label", "fleet", "--login", "--pin", PIN});
        return host(words);
    }
    // A key pair made inside the token, which never gives its private key out.
    static void keypair(const std::string& type, const std::string& label, const std::string& id)
    {
        tokenTool({"--keypairgen", "--key-type", type, "--label", label, "--id", id});
    }

    static std::string uri(const std::string& path, const std::string& query = "")
    {
        return "pkcs11:" + path + "?module-path=" + MODULE + query;
    }

    // The check of `upgrade` by the board with `publicKey` alone: its MAC and
    // its block, in this process.
    static Result boardCheck(const std::string& upgrade, const std::string& publicKey)
    {
        std::string point = publicPoint(readFile(publicKey));
        EXPECT_EQ(point.size(), UPGRADE_PUBLIC_KEY_SIZE);
        uint8_t keys[1][UPGRADE_PUBLIC_KEY_SIZE] = {};
        std::copy(point.begin(), point.end(), keys[0]);
        UpgradeKeyring keyring{keys, 1};
        UpgradeKeyringCheck check(keyring);
        Result r;
        auto output = captured([&] { r.status = UpgradeCheckSign(upgrade.c_str(), &check); });
        r.out = output.out;
        r.err = output.err;
        return r;
    }
};

// The key is made in the token and cannot leave it; its public key, written
// by pubkey, makes a board that takes what create and sign make with it,
// its PIN from the environment or from a pin-source file, the URI's values
// percent-encoded or not.
TEST_F(UpgradesignToken, WhatTheTokenSignsTheBoardTakes)
{
    std::string objects = tokenTool({"--list-objects", "--type", "privkey"}).out;
    EXPECT_TRUE(
        std::regex_search(objects, std::regex("label: +signer\n(.*\n)*?.*Access: +sensitive.*never extractable")))
        << objects;

    Result made = tool({"pubkey", uri("token=fleet;object=signer"), file("fleet.pub")});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_TRUE(std::regex_match(made.out, std::regex("key id: [0-9a-f]{16}\n"))) << made.out;

    const std::string bytes = upgradeContent(5000);
    writeFile(file("content"), bytes);
    Result r = tool(
        {"--sign-key", uri("token=fl%65et;object=signer;type=private"), "create", file("content"), file("header")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    writeFile(file("upgrade"), readFile(file("header")) + bytes);
    EXPECT_EQ(tool({"show", file("upgrade")}).out,
              "signature block: format 1, ECDSA P-256 over SHA-256\n" + made.out + "content length: 5000\n");
    r = boardCheck(file("upgrade"), file("fleet.pub"));
    EXPECT_EQ(r.out, "Signature OK\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tool({"--verify-key", file("fleet.pub"), "check", file("upgrade")}).out, "Signature OK\n");

    // The same content changed by one bit: the board refuses the block.
    std::string changed = readFile(file("upgrade"));
    changed[600] = static_cast<char>(changed[600] ^ 0x10);
    writeFile(file("changed"), changed);
    EXPECT_EQ(boardCheck(file("changed"), file("fleet.pub")).status, 104);

    // Signed again in place with the key named by its id, the PIN from a file
    // (opened as the first descriptor free: standard input is closed).
    unsetenv("UPGRADESIGN_PIN");
    writeFile(file("pin"), std::string(PIN) + "\n");
    ASSERT_EQ(chmod(file("pin").c_str(), 0600), 0);
    std::string byId = uri("token=fleet;id=%01", "&pin-source=file:" + file("pin"));
    writeFile(file("header"), readFile(file("header")).substr(0, 18) + std::string(494, '\0'));
    r = runHost({"sh", "-c", "exec <&-; exec \"$@\"", "sh", UPGRADESIGN_PATH, "--sign-key", byId, "sign",
                 file("header"), file("content")});
    ASSERT_EQ(r.status, 0) << r.err;
    writeFile(file("upgrade"), readFile(file("header")) + bytes);
    EXPECT_EQ(boardCheck(file("upgrade"), file("fleet.pub")).out, "Signature OK\n");
}

// Each fault of the URI, the token, its key or its PIN: one line naming it,
// status 2, no header written, and the PIN never printed.
TEST_F(UpgradesignToken, TokenKeysRefused)
{
    writeFile(file("content"), "content");
    writeFile(file("shared.pin"), PIN);
    ASSERT_EQ(chmod(file("shared.pin").c_str(), 0644), 0);
    const std::string missing = file("missing.so");
    struct Case {
        std::string what;
        std::string uri;
        const char* pin;  // UPGRADESIGN_PIN, or nullptr for none
        std::string err;
    };
    const Case cases[] = {
        {"no such token", uri("token=spare;object=signer"), PIN,
         "PKCS #11 token token=spare: no such token in the module " + std::string(MODULE)},
        {"no such object", uri("token=fleet;object=signr"), PIN,
         "PKCS #11 token token=fleet: no private key object=signr"},
        {"no such id", uri("token=fleet;id=%03"), PIN, "PKCS #11 token token=fleet: no private key id=%03"},
        {"a wrong PIN", uri("token=fleet;object=signer"), "1111",
         "PKCS #11 token token=fleet: the PIN was refused (tried once: the token locks after a few wrong ones)"},
        {"a key of another type", uri("token=fleet;object=rsa"), PIN,
         "PKCS #11 token token=fleet: object=rsa: not a P-256 key (RSA)"},
        {"two keys match", uri("token=fleet"), PIN,
         "PKCS #11 token token=fleet: more than one private key matches (any): name it with object= or id="},
        {"a missing module", "pkcs11:token=fleet;object=signer?module-path=" + missing, PIN,
         "PKCS #11 module " + missing + ": No such file or directory"},
        {"a module that is not one", "pkcs11:token=fleet;object=signer?module-path=" + file("content"), PIN,
         "PKCS #11 module " + file("content") + ": not a PKCS #11 module (a library with C_GetFunctionList)"},
        {"a library that is no module", "pkcs11:token=fleet;object=signer?module-path=" + std::string(LIBC), PIN,
         "PKCS #11 module " + std::string(LIBC) + ": not a PKCS #11 module (a library with C_GetFunctionList)"},
        {"no module named", "pkcs11:token=fleet;object=signer", PIN,
         "PKCS #11 URI: no module-path: name the token's PKCS #11 module (?module-path=/path/to/module.so)"},
        {"a PIN in the URI", uri("token=fleet;object=signer", "&pin-value=" + std::string(PIN)), nullptr,
         "PKCS #11 URI: pin-value is refused: a PIN on the command line is seen by every user of the host; give "
         "pin-source=file:PATH or UPGRADESIGN_PIN"},
        {"no PIN", uri("token=fleet;object=signer"), nullptr,
         "PKCS #11 token token=fleet: no PIN: give pin-source=file:PATH in the URI, or set UPGRADESIGN_PIN"},
        {"a PIN file others may read", uri("token=fleet;object=signer", "&pin-source=" + file("shared.pin")), nullptr,
         "PKCS #11 pin-source " + file("shared.pin") + ": a PIN file must be readable by its owner only: chmod 600 it"},
        {"no PIN file", uri("token=fleet;object=signer", "&pin-source=file:" + file("none.pin")), nullptr,
         "PKCS #11 pin-source " + file("none.pin") + ": No such file or directory"},
        {"a type other than private", uri("token=fleet;object=signer;type=public"), PIN,
         "PKCS #11 URI: type=public: the signing key is a private key (type=private)"},
        {"an unknown attribute", uri("token=fleet;label=signer"), PIN, "PKCS #11 URI: unknown attribute label"},
        {"an attribute twice", uri("token=fleet;object=signer;object=rsa"), PIN,
         "PKCS #11 URI: object given more than once"},
        {"a malformed percent sign", uri("token=fleet;object=signer%4"), PIN,
         "PKCS #11 URI: malformed percent-encoding in object=signer%4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.pin != nullptr)
            setenv("UPGRADESIGN_PIN", c.pin, 1);
        else
            unsetenv("UPGRADESIGN_PIN");
        Result r = tool({"--sign-key", c.uri, "create", file("content"), file("header")});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "upgradesign: " + c.err + "\n");
        EXPECT_NE(access(file("header").c_str(), F_OK), 0);
        r = tool({"pubkey", c.uri, file("public")});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(access(file("public").c_str(), F_OK), 0);
    }
}

// A wrong PIN is given to the token once, as the module's log of calls
// shows, and never again: the token would lock after a few. The right PIN
// then still signs.
TEST_F(UpgradesignToken, WrongPinTriedOnce)
{
    writeFile(file("content"), "content");
    setenv("UPGRADESIGN_PIN", "1111", 1);
    setenv("PKCS11SPY", MODULE, 1);
    setenv("PKCS11SPY_OUTPUT", file("calls.log").c_str(), 1);
    // The logging module leaks what it allocates when loaded: this run,
    // whose calls are counted, is kept out of the memory checks (neither
    // under the test wrapper nor LeakSanitizer); the table of faults above
    // runs the same path without it.
    const char* sanitizer = getenv("ASAN_OPTIONS");
    const std::string options = sanitizer != nullptr ? sanitizer : "";
    setenv("ASAN_OPTIONS", (options + ":detect_leaks=0").c_str(), 1);
    std::string spied = "pkcs11:token=fleet;object=signer?module-path=" + std::string(SPY_MODULE);
    Result r = runHost({UPGRADESIGN_PATH, "--sign-key", spied, "create", file("content"), file("header")});
    unsetenv("PKCS11SPY");
    unsetenv("PKCS11SPY_OUTPUT");
    if (sanitizer != nullptr)
        setenv("ASAN_OPTIONS", options.c_str(), 1);
    else
        unsetenv("ASAN_OPTIONS");
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(access(file("header").c_str(), F_OK), 0);
    std::string calls = readFile(file("calls.log"));
    int logins = 0;
    for (size_t at = calls.find(": C_Login\n"); at != std::string::npos; at = calls.find(": C_Login\n", at + 1))
        ++logins;
    EXPECT_EQ(logins, 1) << calls;

    setenv("UPGRADESIGN_PIN", PIN, 1);
    EXPECT_EQ(tool({"--sign-key", uri("token=fleet;object=signer"), "create", file("content"), file("header")}).status,
              0);
}
