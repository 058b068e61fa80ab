// Protection of stored API keys: "protected:v1:" + base64 of a libsodium
// secretbox (nonce followed by ciphertext) under a key kept in the file that
// CORVANTA_CREDENTIAL_KEY_FILE names, else in credential.key in the program
// folder when there is one (a service keeps it with its data), else per
// user outside the program's folder, in $XDG_CONFIG_HOME/corvanta/
// credential.key (or ~/.config/corvanta/...), mode 0600, made on first use. A key file that is not
// a regular file of this user's, closed to everyone else, is refused with the command that mends
// it. Any thread.
#pragma once

#include <optional>
#include <string>

namespace corvanta {

constexpr const char* ProtectedCredentialPrefix = "protected:v1:";

bool IsProtectedCredential(const std::string& stored);
// The stored form of `plain`; empty stays empty. Raises EFileError when the
// per-user key can be neither read nor made, or its file is refused.
std::string ProtectCredential(const std::string& plain);
// The plain value of a stored text: a plain text as it stands, a protected
// one decrypted; nullopt when it cannot be decrypted (other user, lost key).
// Raises EFileError when the key file is refused or cannot be read.
std::optional<std::string> UnprotectCredential(const std::string& stored);
// The environment variable that names the key file.
constexpr const char* CredentialKeyFileVariable = "CORVANTA_CREDENTIAL_KEY_FILE";
// The key file's name in the program folder and in the per-user folder.
constexpr const char* CredentialKeyFileName = "credential.key";
// Where the key lives: the file CORVANTA_CREDENTIAL_KEY_FILE names, else
// the program folder's when it exists, else the per-user one.
std::string CredentialKeyPath();
// Why a stored credential cannot be decrypted, and how to mend it, for a
// message that names the setting before it: which key file was tried, as
// which user, whether it exists, and the ways out (run as the user who
// stored it, point CORVANTA_CREDENTIAL_KEY_FILE at the key it was stored
// with, or enter the key again with `setCommand`).
std::string UnreadableCredentialAdvice(const std::string& setCommand);

}  // namespace corvanta
