#include "framework/CredentialProtection.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/Exceptions.h"
#include "common/FileUtils.h"

namespace corvanta {

namespace {

using TKey = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

void InitialiseSodium() {
  static const bool initialised = sodium_init() >= 0;
  Assert(initialised, "libsodium could not be initialised");
}

std::optional<TKey> ReadKey(const std::string& path) {
  auto bytes = ReadFileBytes(path);
  if (!bytes || bytes->size() != crypto_secretbox_KEYBYTES) return std::nullopt;
  TKey key;
  std::memcpy(key.data(), bytes->data(), key.size());
  return key;
}

// Makes a new key file without ever exposing a partly written one: the key
// goes to a private temporary file that is then linked into place, which
// fails if another process got there first.
TKey MakeKey(const std::string& path) {
  const std::string folder = ExtractFileDir(path);
  ForceDirectories(folder);
  ::chmod(folder.c_str(), 0700);
  TKey key;
  crypto_secretbox_keygen(key.data());
  std::string temporary = path + ".tmp-XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0)
    throw EFileError("Cannot create the credential key \"" + path + "\": " + std::strerror(errno));
  const bool written =
      ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
  ::close(fd);
  const bool linked = written && ::link(temporary.c_str(), path.c_str()) == 0;
  const int error = errno;
  ::unlink(temporary.c_str());
  if (linked) return key;
  if (written && error == EEXIST) {
    if (auto existing = ReadKey(path)) return *existing;
  }
  throw EFileError("Cannot create the credential key \"" + path + "\": " + std::strerror(error));
}

// The key for the current key path, read or made once per path.
std::optional<TKey> GetKey(bool createIfMissing) {
  static std::mutex lock;
  static std::string cachedPath;
  static std::optional<TKey> cachedKey;
  std::lock_guard guard(lock);
  const std::string path = CredentialKeyPath();
  if (path != cachedPath || !cachedKey) {
    cachedPath = path;
    cachedKey = ReadKey(path);
    if (!cachedKey && createIfMissing) cachedKey = MakeKey(path);
  }
  return cachedKey;
}

std::string ToBase64(const std::vector<unsigned char>& bytes) {
  std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.resize(std::strlen(text.c_str()));
  return text;
}

std::optional<std::vector<unsigned char>> FromBase64(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::vector<unsigned char> bytes(text.size());
  size_t length = 0;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                        nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

}  // namespace

std::string CredentialKeyPath() {
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (configHome && *configHome) {
    base = configHome;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home && *home ? home : ".") + "/.config";
  }
  return base + "/corvanta/credential.key";
}

bool IsProtectedCredential(const std::string& stored) {
  return stored.rfind(ProtectedCredentialPrefix, 0) == 0;
}

std::string ProtectCredential(const std::string& plain) {
  if (plain.empty()) return plain;
  InitialiseSodium();
  const TKey key = *GetKey(true);
  std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                 plain.size());
  randombytes_buf(box.data(), crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(box.data() + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                        box.data(), key.data());
  return ProtectedCredentialPrefix + ToBase64(box);
}

std::optional<std::string> UnprotectCredential(const std::string& stored) {
  if (!IsProtectedCredential(stored)) return stored;
  InitialiseSodium();
  const auto key = GetKey(false);
  const auto box = FromBase64(stored.substr(std::strlen(ProtectedCredentialPrefix)));
  const size_t overhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
  if (!key || !box || box->size() < overhead) return std::nullopt;
  std::string plain(box->size() - overhead, '\0');
  if (crypto_secretbox_open_easy(
          reinterpret_cast<unsigned char*>(plain.data()), box->data() + crypto_secretbox_NONCEBYTES,
          box->size() - crypto_secretbox_NONCEBYTES, box->data(), key->data()) != 0) {
    return std::nullopt;
  }
  return plain;
}

}  // namespace corvanta
