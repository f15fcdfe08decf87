// SPDX-License-Identifier: MIT
// The signing key in a PKCS #11 token, through libp11: the module of the
// URI loaded, its one matching token logged in to once, and the one matching
// private key taken as an OpenSSL key whose signatures the token makes.
#include "upgradesign/keyfile.h"
#include "upgradesign/pkcs11uri.h"
#include "upgradesign/signkey.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <libp11.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* PIN_VARIABLE = "UPGRADESIGN_PIN";
constexpr size_t PIN_LIMIT = 256;  // bytes; a token's PIN is a few

bool refused(const std::string& what, const std::string& why)
{
    fprintf(stderr, "upgradesign: PKCS #11 %s: %s\n", what.c_str(), why.c_str());
    ERR_clear_error();
    return false;
}

// The token attributes of the URI, as it gives them: what names the token in
// messages.
std::string tokenName(const Pkcs11Uri& uri)
{
    std::string name;
    const std::pair<const char*, const std::string*> parts[] = {
        {"token", &uri.token}, {"manufacturer", &uri.manufacturer}, {"model", &uri.model}, {"serial", &uri.serial}};
    for (const auto& [attribute, value] : parts) {
        if (!value->empty())
            name += (name.empty() ? "" : ";") + std::string(attribute) + "=" + *value;
    }
    return "token " + (name.empty() ? std::string("(any)") : name);
}

std::string keyName(const Pkcs11Uri& uri)
{
    std::string name = uri.object.empty() ? "" : "object=" + uri.object;
    if (!uri.id.empty()) {
        name += name.empty() ? "id=" : ";id=";
        for (unsigned char byte : uri.id) {
            char hex[4];
            (void)snprintf(hex, sizeof hex, "%%%02x", byte);
            name += hex;
        }
    }
    return name.empty() ? "(any)" : name;
}

// A token's fixed-width text fields come blank-padded from some modules.
bool sameText(const char* field, const std::string& wanted)
{
    if (wanted.empty())
        return true;
    if (field == nullptr)
        return false;
    std::string text(field);
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text == wanted;
}

bool tokenMatches(const PKCS11_TOKEN* token, const Pkcs11Uri& uri)
{
    return token != nullptr && token->initialized && sameText(token->label, uri.token) &&
           sameText(token->manufacturer, uri.manufacturer) && sameText(token->model, uri.model) &&
           sameText(token->serialnr, uri.serial);
}

bool keyMatches(const PKCS11_KEY& key, const Pkcs11Uri& uri)
{
    std::string id(reinterpret_cast<const char*>(key.id), key.id_len);
    return sameText(key.label, uri.object) && (uri.id.empty() || id == uri.id);
}

// A PIN, cleared when it goes.
struct Pin {
    char bytes[PIN_LIMIT + 1] = {};
    Pin() = default;
    Pin(const Pin&) = delete;
    Pin& operator=(const Pin&) = delete;
    ~Pin() { explicit_bzero(bytes, sizeof bytes); }
};

// The path of a pin-source: "file:" and an absolute path (or "file:///"
// and one), or a path alone.
std::string pinPath(const std::string& source)
{
    std::string path = source;
    if (path.rfind("file:", 0) == 0)
        path.erase(0, 5);
    if (path.rfind("///", 0) == 0)
        path.erase(0, 2);
    return path;
}

// The first line of the PIN file at `path`, which its owner alone may read.
bool readPinFile(const std::string& path, Pin& pin)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return refused("pin-source " + path, strerror(errno));
    struct stat st {};
    if (fstat(fd, &st) != 0 || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        (void)close(fd);  // read only: nothing to lose
        return refused("pin-source " + path, "a PIN file must be readable by its owner only: chmod 600 it");
    }
    ssize_t length = ReadKeyText(fd, path.c_str(), pin.bytes, sizeof pin.bytes);
    (void)close(fd);
    if (length < 0)
        return false;
    pin.bytes[strcspn(pin.bytes, "\r\n")] = '\0';
    return pin.bytes[0] != '\0' || refused("pin-source " + path, "no PIN in it");
}

// The PIN: from the URI's pin-source, else from UPGRADESIGN_PIN; never asked
// for, since the tool runs unattended.
bool readPin(const Pkcs11Uri& uri, Pin& pin)
{
    if (!uri.pinSource.empty())
        return readPinFile(pinPath(uri.pinSource), pin);
    const char* value = getenv(PIN_VARIABLE);
    if (value == nullptr || value[0] == '\0')
        return refused(tokenName(uri),
                       std::string("no PIN: give pin-source=file:PATH in the URI, or set ") + PIN_VARIABLE);
    if (strlen(value) > PIN_LIMIT)
        return refused(tokenName(uri), std::string(PIN_VARIABLE) + " is too long for a PIN");
    strcpy(pin.bytes, value);
    return true;
}

// Whether the library at `path` has a module's entry point. libp11 would
// print its own line on standard error for anything else.
bool isModule(const std::string& path)
{
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    bool module = library != nullptr && dlsym(library, "C_GetFunctionList") != nullptr;
    if (library != nullptr)
        (void)dlclose(library);
    return module;
}

// The public half of the key libp11 gives, as OpenSSL's own key: libp11's
// is of the kind whose parameters OpenSSL 3 does not show, which the key id
// is made from.
EVP_PKEY* nativeKey(EVP_PKEY* key)
{
    unsigned char* der = nullptr;
    int length = i2d_PUBKEY(key, &der);
    const unsigned char* at = der;
    EVP_PKEY* native = length > 0 ? d2i_PUBKEY(nullptr, &at, length) : nullptr;
    OPENSSL_free(der);
    return native;
}

class TokenKey final : public BlockKey {
public:
    TokenKey() = default;
    ~TokenKey() override;
    TokenKey(const TokenKey&) = delete;
    TokenKey& operator=(const TokenKey&) = delete;

    bool load(const Pkcs11Uri& uri);
    EVP_PKEY* signing() const override { return private_; }
    EVP_PKEY* publicKey() const override { return public_; }

private:
    bool loadModule(const Pkcs11Uri& uri);
    PKCS11_SLOT* findSlot(const Pkcs11Uri& uri);
    bool login(PKCS11_SLOT* slot, const Pkcs11Uri& uri);
    PKCS11_KEY* findKey(PKCS11_TOKEN* token, const Pkcs11Uri& uri);
    bool takeKey(PKCS11_KEY* key, const Pkcs11Uri& uri);

    PKCS11_CTX* context_ = nullptr;
    bool loaded_ = false;
    PKCS11_SLOT* slots_ = nullptr;
    unsigned slotCount_ = 0;
    EVP_PKEY* private_ = nullptr;
    EVP_PKEY* public_ = nullptr;
};

// The keys go before the slots they refer to, and those before the module.
TokenKey::~TokenKey()
{
    EVP_PKEY_free(private_);
    EVP_PKEY_free(public_);
    if (slots_ != nullptr)
        PKCS11_release_all_slots(context_, slots_, slotCount_);
    if (loaded_)
        PKCS11_CTX_unload(context_);
    if (context_ != nullptr)
        PKCS11_CTX_free(context_);
}

bool TokenKey::loadModule(const Pkcs11Uri& uri)
{
    const std::string what = "module " + uri.modulePath;
    struct stat st {};
    if (stat(uri.modulePath.c_str(), &st) != 0)
        return refused(what, strerror(errno));
    if (!isModule(uri.modulePath))
        return refused(what, "not a PKCS #11 module (a library with C_GetFunctionList)");
    context_ = PKCS11_CTX_new();
    if (context_ == nullptr)
        return refused(what, "out of memory");
    loaded_ = PKCS11_CTX_load(context_, uri.modulePath.c_str()) == 0;
    if (!loaded_)
        return refused(what, "can't load it as a PKCS #11 module");
    if (PKCS11_enumerate_slots(context_, &slots_, &slotCount_) != 0) {
        slots_ = nullptr;
        return refused(what, "can't list its slots");
    }
    return true;
}

PKCS11_SLOT* TokenKey::findSlot(const Pkcs11Uri& uri)
{
    PKCS11_SLOT* found = nullptr;
    for (unsigned i = 0; i < slotCount_; ++i) {
        if (!tokenMatches(slots_[i].token, uri))
            continue;
        if (found != nullptr) {
            (void)refused(tokenName(uri), "more than one token matches: name one with token= or serial=");
            return nullptr;
        }
        found = &slots_[i];
    }
    if (found == nullptr)
        (void)refused(tokenName(uri), "no such token in the module " + uri.modulePath);
    return found;
}

// One try only: a token locks its PIN after a few wrong ones.
bool TokenKey::login(PKCS11_SLOT* slot, const Pkcs11Uri& uri)
{
    if (!slot->token->loginRequired)
        return true;
    if (slot->token->userPinLocked)
        return refused(tokenName(uri), "its user PIN is locked");
    Pin pin;
    if (!readPin(uri, pin))
        return false;
    if (PKCS11_open_session(slot, 0) != 0 || PKCS11_login(slot, 0, pin.bytes) != 0)
        return refused(tokenName(uri), "the PIN was refused (tried once: the token locks after a few wrong ones)");
    return true;
}

PKCS11_KEY* TokenKey::findKey(PKCS11_TOKEN* token, const Pkcs11Uri& uri)
{
    PKCS11_KEY* keys = nullptr;
    unsigned count = 0;
    if (PKCS11_enumerate_keys(token, &keys, &count) != 0) {
        (void)refused(tokenName(uri), "can't list its keys");
        return nullptr;
    }
    PKCS11_KEY* found = nullptr;
    for (unsigned i = 0; i < count; ++i) {
        if (!keys[i].isPrivate || !keyMatches(keys[i], uri))
            continue;
        if (found != nullptr) {
            (void)refused(tokenName(uri),
                          "more than one private key matches " + keyName(uri) + ": name it with object= or id=");
            return nullptr;
        }
        found = &keys[i];
    }
    if (found == nullptr)
        (void)refused(tokenName(uri), "no private key " + keyName(uri));
    return found;
}

bool TokenKey::takeKey(PKCS11_KEY* key, const Pkcs11Uri& uri)
{
    const std::string name = "PKCS #11 " + tokenName(uri) + ": " + keyName(uri);
    if (PKCS11_get_key_type(key) != EVP_PKEY_EC)
        return refused(tokenName(uri), keyName(uri) + ": not a P-256 key (" +
                                           (PKCS11_get_key_type(key) == EVP_PKEY_RSA ? "RSA" : "another algorithm") +
                                           ")");
    private_ = PKCS11_get_private_key(key);
    if (private_ == nullptr)
        return refused(tokenName(uri), keyName(uri) + ": can't use it to sign");
    public_ = nativeKey(private_);
    if (public_ == nullptr)
        return refused(tokenName(uri), keyName(uri) + ": can't read its public key");
    return UpgradeCheckP256(name.c_str(), public_);
}

bool TokenKey::load(const Pkcs11Uri& uri)
{
    if (!loadModule(uri))
        return false;
    PKCS11_SLOT* slot = findSlot(uri);
    if (slot == nullptr || !login(slot, uri))
        return false;
    PKCS11_KEY* key = findKey(slot->token, uri);
    return key != nullptr && takeKey(key, uri);
}

}  // namespace

std::unique_ptr<BlockKey> UpgradeLoadTokenKey(const char* text)
{
    Pkcs11Uri uri;
    if (!ParsePkcs11Uri(text, uri))
        return nullptr;
    auto key = std::make_unique<TokenKey>();
    return key->load(uri) ? std::move(key) : nullptr;
}
