// SPDX-License-Identifier: MIT
// A signing key in a PKCS #11 token, named by a PKCS #11 URI (RFC 7512):
//   pkcs11:token=fleet;object=signer;type=private?module-path=/usr/lib/x.so&pin-source=file:/secure/pin
// The path attributes pick the token and the key in it; the query names the
// module to load and where the PIN is read from. A PIN in the URI itself
// (pin-value) is refused: it would stand on the command line.
#pragma once

#include <string>

// The attributes of a URI, percent-decoded; an empty one was not given.
struct Pkcs11Uri {
    // The token.
    std::string token;
    std::string manufacturer;
    std::string model;
    std::string serial;
    // The key: its label and its CKA_ID (bytes), and "private" or nothing.
    std::string object;
    std::string id;
    std::string type;
    // The query.
    std::string modulePath;
    std::string pinSource;
};

// Whether `text` is meant as a PKCS #11 URI rather than a file: "pkcs11:".
bool IsPkcs11Uri(const char* text);

// Parses the URI `text` into `uri`. False after a one-line message on
// standard error that names what is wrong: an unknown or repeated attribute,
// a malformed percent sign, a type other than private, pin-value, no
// module-path.
bool ParsePkcs11Uri(const char* text, Pkcs11Uri& uri);
