// The public keys of the game-variables service, one per environment, each
// checked against its SHA-256 pin before use.
#pragma once

#include <optional>
#include <string>

// "prod" anywhere in `url` selects the production key, else "dev" the
// development key, else "cert" the certification key. The key's base64
// text when its pin matches; nothing (with the key-table messages) else.
std::optional<std::string> SelectGvsPublicKey(const std::string& url);

// The pin check of one table row: `key` is base64 DER text, `pin` the base64
// SHA-256 of that text. Either may be null (no row).
std::optional<std::string> CheckGvsPublicKey(const char* key, const char* pin);

// True when the table pins the repository's test keys, whose private halves
// are test fixtures: such a program accepts tokens anyone can sign.
bool GvsKeysAreTestKeys();

// Logs the one start-up WARNING of a program that pins the test keys;
// nothing for a program with real keys.
void LogGvsTestKeyWarning();
