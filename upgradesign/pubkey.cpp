// SPDX-License-Identifier: MIT
#include "upgradesign/pubkey.h"

#include "upgradesign/keyfile.h"
#include "upgradesign/pkcs11uri.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

namespace {

constexpr size_t KEY_TEXT_LIMIT = 16384;  // bytes; a PEM key is a few hundred
constexpr size_t COORDINATE = UPGRADE_SIGNATURE_SIZE / 2;

// What OpenSSL could not do, for a person; its own queue is dropped.
bool failed(const char* path, const char* what)
{
    fprintf(stderr, "upgradesign: %s: %s\n", path, what);
    ERR_clear_error();
    return false;
}

bool isP256(EVP_PKEY* key)
{
    char group[32] = {};
    size_t length = 0;
    return EVP_PKEY_is_a(key, "EC") == 1 && EVP_PKEY_get_group_name(key, group, sizeof group, &length) == 1 &&
           strcmp(group, "prime256v1") == 0;
}

// A key that is not P-256 is named by its curve, or by its algorithm when it
// has none, so that the one mistaken file among several shows.
bool notP256(const char* path, EVP_PKEY* key)
{
    char group[64] = {};
    size_t length = 0;
    const char* kind =
        EVP_PKEY_get_group_name(key, group, sizeof group, &length) == 1 ? group : EVP_PKEY_get0_type_name(key);
    fprintf(stderr, "upgradesign: %s: not a P-256 key (%s)\n", path, kind != nullptr ? kind : "unknown algorithm");
    ERR_clear_error();
    return false;
}

// The text of a key file read whole, cleared when it goes, and the file's
// permission bits.
struct KeyText {
    char bytes[KEY_TEXT_LIMIT + 1] = {};
    ssize_t length = -1;
    mode_t mode = 0;
    KeyText() = default;
    KeyText(const KeyText&) = delete;
    KeyText& operator=(const KeyText&) = delete;
    ~KeyText() { explicit_bzero(bytes, sizeof bytes); }
};

// Reads the key file at `path` whole into `text`.
bool readKeyFile(const char* path, KeyText& text)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "upgradesign: can't open the key file %s: %s\n", path, strerror(errno));
        return false;
    }
    struct stat st {};
    text.mode = fstat(fd, &st) == 0 ? st.st_mode & 07777 : 07777;
    text.length = ReadKeyText(fd, path, text.bytes, sizeof text.bytes);
    (void)close(fd);  // read only: nothing to lose
    return text.length >= 0;
}

struct Bio {
    BIO* bio;
    explicit Bio(BIO* b) : bio(b) {}
    explicit Bio(const KeyText& text) : bio(BIO_new_mem_buf(text.bytes, static_cast<int>(text.length))) {}
    Bio(const Bio&) = delete;
    Bio& operator=(const Bio&) = delete;
    ~Bio() { BIO_free(bio); }
};

using PemBlock = std::function<bool(const char* name, const unsigned char* der, long length)>;

// Gives `take` the name and the bytes of each PEM block of `memory` in turn,
// as they stand (an encrypted one is not decrypted), until it returns false;
// false then.
bool eachPemBlock(BIO* memory, const PemBlock& take)
{
    char* name = nullptr;
    char* headers = nullptr;
    unsigned char* der = nullptr;
    long length = 0;
    bool ok = true;
    while (ok && PEM_read_bio(memory, &name, &headers, &der, &length) == 1) {
        ok = take(name, der, length);
        OPENSSL_free(name);
        OPENSSL_free(headers);
        OPENSSL_clear_free(der, static_cast<size_t>(length));
    }
    return ok;
}

bool isPrivateLabel(const char* name) { return strstr(name, "PRIVATE KEY") != nullptr; }

// Whether the PEM text holds public keys and no private one; no pass phrase
// is asked.
bool holdsPublicOnly(const KeyText& text)
{
    Bio memory(text);
    bool isPublic = false;
    bool isPrivate = false;
    if (memory.bio != nullptr) {
        (void)eachPemBlock(memory.bio, [&](const char* name, const unsigned char*, long) {
            isPublic = isPublic || strstr(name, "PUBLIC KEY") != nullptr;
            isPrivate = isPrivate || isPrivateLabel(name);
            return true;
        });
    }
    ERR_clear_error();
    return isPublic && !isPrivate;
}

// Creates `path` with `mode`, never over an existing file, and writes `bytes`.
bool writeNewFile(const char* path, mode_t mode, const char* bytes, size_t size)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        fprintf(stderr, "upgradesign: can't create %s: %s%s\n", path, strerror(errno),
                errno == EEXIST ? " (a key file is never written over)" : "");
        return false;
    }
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    bool ok = done == size && fsync(fd) == 0;
    if (close(fd) != 0 || !ok) {
        fprintf(stderr, "upgradesign: can't write %s: %s\n", path, strerror(errno));
        (void)unlink(path);
        return false;
    }
    return true;
}

// Writes what `write` puts into a memory BIO to a new file. The BIO is of
// the kind that clears its memory when freed: it holds a private key.
bool writePem(const char* path, mode_t mode, EVP_PKEY* key, int (*write)(BIO*, EVP_PKEY*))
{
    Bio memory(BIO_new(BIO_s_secmem()));
    BUF_MEM* text = nullptr;
    if (memory.bio == nullptr || write(memory.bio, key) != 1 || BIO_get_mem_ptr(memory.bio, &text) != 1)
        return failed(path, "can't put the key in PEM form");
    return writeNewFile(path, mode, text->data, text->length);
}

int writePrivate(BIO* bio, EVP_PKEY* key)
{
    return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
}

int writePublic(BIO* bio, EVP_PKEY* key) { return PEM_write_bio_PUBKEY(bio, key); }

void printKeyId(EVP_PKEY* key)
{
    uint8_t id[UPGRADE_KEY_ID_SIZE];
    char text[UPGRADE_KEY_ID_TEXT];
    if (UpgradePublicKeyId(key, id)) {
        UpgradeKeyIdText(id, text);
        printf("key id: %s\n", text);
    }
}

// The DER form of an ECDSA signature from its r and s; empty on failure.
std::vector<uint8_t> derSignature(const uint8_t raw[UPGRADE_SIGNATURE_SIZE])
{
    std::vector<uint8_t> der;
    ECDSA_SIG* sig = ECDSA_SIG_new();
    BIGNUM* r = BN_bin2bn(raw, COORDINATE, nullptr);
    BIGNUM* s = BN_bin2bn(raw + COORDINATE, COORDINATE, nullptr);
    if (sig != nullptr && r != nullptr && s != nullptr && ECDSA_SIG_set0(sig, r, s) == 1) {
        r = s = nullptr;  // the signature owns them
        unsigned char* bytes = nullptr;
        int length = i2d_ECDSA_SIG(sig, &bytes);
        if (length > 0)
            der.assign(bytes, bytes + length);
        OPENSSL_free(bytes);
    }
    BN_free(r);
    BN_free(s);
    ECDSA_SIG_free(sig);
    return der;
}

// r and s of a DER ECDSA signature, 32 bytes each, big-endian.
bool rawSignature(const std::vector<uint8_t>& der, uint8_t raw[UPGRADE_SIGNATURE_SIZE])
{
    const unsigned char* at = der.data();
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &at, static_cast<long>(der.size()));
    bool ok = sig != nullptr && BN_bn2binpad(ECDSA_SIG_get0_r(sig), raw, COORDINATE) == COORDINATE &&
              BN_bn2binpad(ECDSA_SIG_get0_s(sig), raw + COORDINATE, COORDINATE) == COORDINATE;
    ECDSA_SIG_free(sig);
    return ok;
}

// The message the key signs, for the content taken so far.
bool signedMessage(ContentDigest& digest, uint8_t message[UPGRADE_SIGNED_SIZE])
{
    uint8_t sum[UPGRADE_DIGEST_SIZE];
    if (!digest.finish(sum))
        return false;
    UpgradeSignedMessage(digest.length(), sum, message);
    return true;
}

}  // namespace

bool UpgradePublicKeyId(EVP_PKEY* key, uint8_t id[UPGRADE_KEY_ID_SIZE])
{
    // The id is that of the key's usual form, its curve named and its point
    // uncompressed, as the board's build reads keys: a key file written with
    // explicit parameters or a compressed point still names the same key.
    uint8_t spki[sizeof UPGRADE_P256_SPKI_PREFIX + UPGRADE_PUBLIC_KEY_SIZE];
    memcpy(spki, UPGRADE_P256_SPKI_PREFIX, sizeof UPGRADE_P256_SPKI_PREFIX);
    uint8_t* point = spki + sizeof UPGRADE_P256_SPKI_PREFIX;
    point[0] = 0x04;
    BIGNUM* x = nullptr;
    BIGNUM* y = nullptr;
    uint8_t digest[UPGRADE_DIGEST_SIZE];
    bool ok = EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_X, &x) == 1 &&
              EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_Y, &y) == 1 &&
              BN_bn2binpad(x, point + 1, COORDINATE) == COORDINATE &&
              BN_bn2binpad(y, point + 1 + COORDINATE, COORDINATE) == COORDINATE &&
              EVP_Digest(spki, sizeof spki, digest, nullptr, EVP_sha256(), nullptr) == 1;
    BN_free(x);
    BN_free(y);
    ERR_clear_error();
    if (ok)
        memcpy(id, digest, UPGRADE_KEY_ID_SIZE);
    return ok;
}

bool UpgradeKeygen(const char* privatePath, const char* publicPath)
{
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    if (key == nullptr)
        return failed(privatePath, "can't make a P-256 key pair");
    bool ok = writePem(privatePath, 0600, key, writePrivate);
    if (ok && !writePem(publicPath, 0644, key, writePublic)) {
        (void)unlink(privatePath);  // half a pair is of no use
        ok = false;
    }
    if (ok)
        printKeyId(key);
    EVP_PKEY_free(key);
    return ok;
}

ContentDigest::ContentDigest() : context_(EVP_MD_CTX_new())
{
    if (context_ != nullptr && EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(context_);
        context_ = nullptr;
    }
}

ContentDigest::~ContentDigest() { EVP_MD_CTX_free(context_); }

void ContentDigest::take(const uint8_t* data, size_t size)
{
    if (context_ != nullptr && EVP_DigestUpdate(context_, data, size) != 1) {
        EVP_MD_CTX_free(context_);
        context_ = nullptr;
    }
    length_ += size;
}

bool ContentDigest::finish(uint8_t digest[UPGRADE_DIGEST_SIZE])
{
    bool ok = context_ != nullptr && EVP_DigestFinal_ex(context_, digest, nullptr) == 1;
    if (!ok)
        failed("SHA-256", "the digest of the content failed");
    return ok;
}

namespace {

// A private key read from a file: it signs, and its public half names it.
class FileKey final : public BlockKey {
public:
    explicit FileKey(EVP_PKEY* key) : key_(key) {}
    ~FileKey() override { EVP_PKEY_free(key_); }
    FileKey(const FileKey&) = delete;
    FileKey& operator=(const FileKey&) = delete;

    EVP_PKEY* signing() const override { return key_; }
    EVP_PKEY* publicKey() const override { return key_; }

private:
    EVP_PKEY* key_;
};

}  // namespace

bool UpgradeCheckP256(const char* name, EVP_PKEY* key) { return isP256(key) || notP256(name, key); }

std::unique_ptr<BlockKey> UpgradeLoadFileKey(const char* path)
{
    KeyText text;
    if (!readKeyFile(path, text))
        return nullptr;
    // A public key is named as such, whatever its mode: it is the usual
    // mistake, and its mode is the usual 0644.
    if (holdsPublicOnly(text)) {
        (void)failed(path, "a public key, not a private key");
        return nullptr;
    }
    if ((text.mode & (S_IRWXG | S_IRWXO)) != 0) {
        fprintf(stderr,
                "upgradesign: %s: a private key must be readable by its owner only (its mode is %04o): chmod 600 it\n",
                path, static_cast<unsigned>(text.mode));
        return nullptr;
    }
    Bio memory(text);
    // An encrypted key asks for its pass phrase on the terminal.
    EVP_PKEY* key = memory.bio == nullptr ? nullptr : PEM_read_bio_PrivateKey(memory.bio, nullptr, nullptr, nullptr);
    if (key == nullptr) {
        (void)failed(path, "not a private key in PEM");
        return nullptr;
    }
    auto loaded = std::make_unique<FileKey>(key);
    return UpgradeCheckP256(path, key) ? std::move(loaded) : nullptr;
}

std::unique_ptr<BlockKey> UpgradeLoadSignKey(const char* name)
{
    return IsPkcs11Uri(name) ? UpgradeLoadTokenKey(name) : UpgradeLoadFileKey(name);
}

bool UpgradeWritePublicKey(const char* keyName, const char* publicPath)
{
    std::unique_ptr<BlockKey> key = UpgradeLoadSignKey(keyName);
    if (key == nullptr || !writePem(publicPath, 0644, key->publicKey(), writePublic))
        return false;
    printKeyId(key->publicKey());
    return true;
}

bool BlockSigner::load(const char* name)
{
    key_ = UpgradeLoadSignKey(name);
    return key_ != nullptr;
}

bool BlockSigner::seal(uint8_t header[UPGRADE_HEADER_SIZE])
{
    uint8_t message[UPGRADE_SIGNED_SIZE];
    UpgradeBlock block{{}, digest_.length(), {}};
    if (!signedMessage(digest_, message) || !UpgradePublicKeyId(key_->publicKey(), block.keyId))
        return false;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    size_t length = 0;
    std::vector<uint8_t> der;
    bool ok = context != nullptr && EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key_->signing()) == 1 &&
              EVP_DigestSign(context, nullptr, &length, message, sizeof message) == 1;
    if (ok) {
        der.resize(length);
        ok = EVP_DigestSign(context, der.data(), &length, message, sizeof message) == 1;
        der.resize(length);
    }
    EVP_MD_CTX_free(context);
    if (!ok || !rawSignature(der, block.signature))
        return failed("ECDSA", "signing failed");
    UpgradeWriteBlock(header, block);
    return true;
}

BlockVerifier::~BlockVerifier()
{
    for (EVP_PKEY* key : keys_)
        EVP_PKEY_free(key);
}

// One PEM block of a file of public keys: a P-256 public key goes into
// `keys`; anything else is named, and then false. A private key is refused
// rather than its public half taken: it has no place on a host that checks.
bool takePublicKey(const char* path, const char* name, const unsigned char* der, long length,
                   std::vector<EVP_PKEY*>& keys)
{
    if (isPrivateLabel(name))
        return failed(path, "a private key, not a public key");
    const unsigned char* at = der;
    EVP_PKEY* key = strcmp(name, "PUBLIC KEY") == 0 ? d2i_PUBKEY(nullptr, &at, length) : nullptr;
    if (key == nullptr || at != der + length) {
        EVP_PKEY_free(key);
        return failed(path, "not a file of P-256 public keys in PEM");
    }
    keys.push_back(key);
    return UpgradeCheckP256(path, key);
}

bool BlockVerifier::load(const char* path)
{
    KeyText text;
    if (!readKeyFile(path, text))
        return false;
    Bio memory(text);
    if (memory.bio == nullptr)
        return failed(path, "can't read the keys");
    bool taken = eachPemBlock(memory.bio, [&](const char* name, const unsigned char* der, long length) {
        return takePublicKey(path, name, der, length, keys_);
    });
    if (!taken)
        return false;
    // The text ends with no PEM start line left; anything else is a fault.
    unsigned long error = ERR_peek_last_error();
    bool ok = ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE;
    ERR_clear_error();
    if (!ok || keys_.empty())
        return failed(path, ok ? "no public key in it" : "not a file of P-256 public keys in PEM");
    return true;
}

UpgradeKeyVerdict BlockVerifier::choose(const UpgradeBlock& block)
{
    chosen_ = nullptr;
    for (EVP_PKEY* key : keys_) {
        uint8_t id[UPGRADE_KEY_ID_SIZE];
        if (UpgradePublicKeyId(key, id) && memcmp(id, block.keyId, sizeof id) == 0)
            chosen_ = key;
    }
    return chosen_ != nullptr ? UpgradeKeyVerdict::Accepted : UpgradeKeyVerdict::UnknownKey;
}

UpgradeKeyVerdict BlockVerifier::verify(const UpgradeBlock& block)
{
    if (block.length != digest_.length())
        return UpgradeKeyVerdict::OtherLength;
    uint8_t message[UPGRADE_SIGNED_SIZE];
    if (!signedMessage(digest_, message))
        return UpgradeKeyVerdict::BadSignature;
    std::vector<uint8_t> der = derSignature(block.signature);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    bool ok = !der.empty() && context != nullptr &&
              EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, chosen_) == 1 &&
              EVP_DigestVerify(context, der.data(), der.size(), message, sizeof message) == 1;
    EVP_MD_CTX_free(context);
    ERR_clear_error();
    return ok ? UpgradeKeyVerdict::Accepted : UpgradeKeyVerdict::BadSignature;
}
