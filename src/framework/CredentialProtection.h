// Protection of stored API keys: "protected:v1:" + base64 of a libsodium
// secretbox (nonce followed by ciphertext) under a per-user key kept outside
// the program's folder, in $XDG_CONFIG_HOME/corvanta/credential.key (or
// ~/.config/corvanta/credential.key), mode 0600, made on first use.
#pragma once

#include <optional>
#include <string>

namespace corvanta {

constexpr const char* ProtectedCredentialPrefix = "protected:v1:";

bool IsProtectedCredential(const std::string& stored);
// The stored form of `plain`; empty stays empty. Raises EFileError when the
// per-user key can be neither read nor made.
std::string ProtectCredential(const std::string& plain);
// The plain value of a stored text: a plain text as it stands, a protected
// one decrypted; nullopt when it cannot be decrypted (other user, lost key).
std::optional<std::string> UnprotectCredential(const std::string& stored);
// Where the per-user key lives.
std::string CredentialKeyPath();

}  // namespace corvanta
