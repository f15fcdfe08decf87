// SPDX-License-Identifier: MIT
#include "upgradesign/pkcs11uri.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Turns the text of a PKCS #11 URI into the fields of a Pkcs11Uri, or prints one message and gives
// false. The text is cut at the first '?', each half is cut at its separators, and each name=value
// piece is looked up in the table of its half. Cutting comes before percent-decoding, so an
// encoded separator such as %3B stays inside its value. The type and module-path checks run last,
// on decoded values.
constexpr const char SCHEME[] = "pkcs11:";

struct Attribute {
    const char* name;
    // Pointer to the member that receives the value, so one lookup loop serves both tables.
    std::string Pkcs11Uri::*value;
};
constexpr Attribute PATH_ATTRIBUTES[] = {
    {"token", &Pkcs11Uri::token},   {"manufacturer", &Pkcs11Uri::manufacturer},
    {"model", &Pkcs11Uri::model},   {"serial", &Pkcs11Uri::serial},
    {"object", &Pkcs11Uri::object}, {"id", &Pkcs11Uri::id},
    {"type", &Pkcs11Uri::type},
};
constexpr Attribute QUERY_ATTRIBUTES[] = {
    {"module-path", &Pkcs11Uri::modulePath},
    {"pin-source", &Pkcs11Uri::pinSource},
};

// Always false, so that a caller can report and fail in one return statement.
bool refused(const char* what, const std::string& detail)
{
    fprintf(stderr, "upgradesign: PKCS #11 URI: %s%s\n", what, detail.c_str());
    return false;
}

bool isHex(char c) { return isxdigit(static_cast<unsigned char>(c)) != 0; }

// Appends `text` to `decoded`, each %XX as its byte; false on a malformed one.
bool percentDecode(const std::string& text, std::string& decoded)
{
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        // Both digits must lie inside the text: in "a%4" the sign is at 1 and the size is 3, so 1
        // + 2 >= 3 refuses it.
        if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2]))
            return false;
        const char hex[3] = {text[i + 1], text[i + 2], '\0'};
        decoded += static_cast<char>(strtol(hex, nullptr, 16));
        // With the loop's own step this passes the whole escape: "%2F" gives one '/' (47).
        i += 2;
    }
    return true;
}

// One "name=value" of the path or of the query, `known` being its attributes.
template <size_t N>
bool takeAttribute(const std::string& pair, const Attribute (&known)[N], Pkcs11Uri& uri)
{
    size_t equals = pair.find('=');
    std::string name = pair.substr(0, equals);
    // Tested ahead of the table, for path and query alike; the message leaves the value out.
    if (name == "pin-value")
        return refused("pin-value is refused: a PIN on the command line is seen by every user of the host; ",
                       "give pin-source=file:PATH or UPGRADESIGN_PIN");
    for (const Attribute& attribute : known) {
        if (name != attribute.name)
            continue;
        std::string& value = uri.*attribute.value;
        if (equals == std::string::npos || equals + 1 == pair.size())
            return refused(attribute.name, " has no value");
        // A non-empty field marks an attribute as already seen, which works because empty values
        // are refused above.
        if (!value.empty())
            return refused(attribute.name, " given more than once");
        if (!percentDecode(pair.substr(equals + 1), value) || value.empty())
            return refused("malformed percent-encoding in ", pair);
        return true;
    }
    return refused("unknown attribute ", name.empty() ? pair : name);
}

// The attributes of `text`, separated by `separator`: ';' in the path, '&'
// in the query.
template <size_t N>
bool takeAttributes(const std::string& text, char separator, const Attribute (&known)[N], Pkcs11Uri& uri)
{
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(separator, at);
        if (end == std::string::npos)
            end = text.size();
        // Empty pieces, as in "token=a;;object=b" or after a last separator, are skipped.
        if (end > at && !takeAttribute(text.substr(at, end - at), known, uri))
            return false;
        at = end + 1;
    }
    return true;
}

}  // namespace

bool IsPkcs11Uri(const char* text) { return strncmp(text, SCHEME, sizeof SCHEME - 1) == 0; }

// The caller checks IsPkcs11Uri first, since the scheme's seven characters are skipped untested.
// After false, `uri` may be partly filled.
bool ParsePkcs11Uri(const char* text, Pkcs11Uri& uri)
{
    uri = Pkcs11Uri{};
    std::string rest(text + sizeof SCHEME - 1);
    size_t query = rest.find('?');
    std::string path = rest.substr(0, query);
    if (!takeAttributes(path, ';', PATH_ATTRIBUTES, uri))
        return false;
    if (query != std::string::npos && !takeAttributes(rest.substr(query + 1), '&', QUERY_ATTRIBUTES, uri))
        return false;
    if (!uri.type.empty() && uri.type != "private")
        return refused("type=", uri.type + ": the signing key is a private key (type=private)");
    if (uri.modulePath.empty())
        return refused("no module-path: ", "name the token's PKCS #11 module (?module-path=/path/to/module.so)");
    return true;
}
