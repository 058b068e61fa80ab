#include "framework/CredentialProtection.h"

#include <fcntl.h>
#include <pwd.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "common/Exceptions.h"
#include "common/FileUtils.h"
#include "common/ProgramFolders.h"
#include "common/UserFolders.h"

namespace corvanta {

namespace {

void InitialiseSodium() {
  static const bool initialised = sodium_init() >= 0;
  Assert(initialised, "libsodium could not be initialised");
}

// The per-user key, in memory libsodium keeps for secrets: locked out of
// swap and core dumps, fenced by guard pages, wiped when freed. Never copied.
class TSecretKey {
 public:
  TSecretKey() : FBytes(static_cast<unsigned char*>(sodium_malloc(crypto_secretbox_KEYBYTES))) {
    if (!FBytes) throw std::bad_alloc();
  }
  ~TSecretKey() { sodium_free(FBytes); }
  TSecretKey(const TSecretKey&) = delete;
  TSecretKey& operator=(const TSecretKey&) = delete;

  unsigned char* Bytes() { return FBytes; }
  const unsigned char* Bytes() const { return FBytes; }

 private:
  unsigned char* FBytes;
};
// Shared, so a key in use outlives a change of key path on another thread.
using TKeyRef = std::shared_ptr<const TSecretKey>;

// Closes the file when it goes.
class TOpenFile {
 public:
  explicit TOpenFile(int descriptor) : FDescriptor(descriptor) {}
  ~TOpenFile() { ::close(FDescriptor); }
  TOpenFile(const TOpenFile&) = delete;
  TOpenFile& operator=(const TOpenFile&) = delete;
  int Descriptor() const { return FDescriptor; }

 private:
  int FDescriptor;
};

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

// The name a chown command takes for `uid`, or the number when it has none.
std::string UserName(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
    return found->pw_name;
  }
  return std::to_string(uid);
}

// What is wrong with the key file `info` describes, and the command that
// mends it; empty when it may be used. Only a regular file of this user's
// that nobody else may read or change is trusted with the key.
std::string KeyFileProblem(const std::string& path, const struct stat& info) {
  if (S_ISLNK(info.st_mode)) {
    return "is a symbolic link; put the key file itself in its place: cp --remove-destination "
           "\"$(readlink -f " +
           Quoted(path) + ")\" " + Quoted(path);
  }
  if (!S_ISREG(info.st_mode)) {
    return "is not a regular file; move it away and a new key is made when API keys are next "
           "saved (the stored ones must then be entered again): mv " +
           Quoted(path) + " " + Quoted(path + ".old");
  }
  if (info.st_uid != ::geteuid()) {
    return "belongs to another user (uid " + std::to_string(info.st_uid) +
           "); if it is this user's key, take it back: sudo chown " + UserName(::geteuid()) + " " +
           Quoted(path);
  }
  if ((info.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return std::string("is open to other users (mode ") + mode + "); make it private: chmod 600 " +
           Quoted(path);
  }
  return "";
}

// Raises EFileError, saying how to mend it, for a key file that must not be used.
void RefuseUnsafeKeyFile(const std::string& path, const struct stat& info) {
  const std::string problem = KeyFileProblem(path, info);
  if (!problem.empty()) throw EFileError("The credential key " + Quoted(path) + " " + problem);
}

// Reads exactly the key's size into `key`; false when the file holds less.
bool ReadKeyBytes(int descriptor, TSecretKey& key) {
  size_t done = 0;
  while (done < crypto_secretbox_KEYBYTES) {
    const ssize_t got = ::read(descriptor, key.Bytes() + done, crypto_secretbox_KEYBYTES - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

// The key in the file at `path`; null when there is none, or when the file
// is not a key's size (a damaged key opens nothing). EFileError for a key
// file that must not be used or cannot be read.
TKeyRef ReadKey(const std::string& path) {
  // Never through a link; never waiting on a pipe put in its place.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (descriptor < 0) {
    const int error = errno;
    if (error == ENOENT) return nullptr;
    // A link, or another user's private file, cannot be opened: say which.
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) RefuseUnsafeKeyFile(path, info);
    throw EFileError("Cannot read the credential key " + Quoted(path) + ": " +
                     std::strerror(error));
  }
  const TOpenFile file(descriptor);
  struct stat info {};
  if (::fstat(file.Descriptor(), &info) != 0) {
    throw EFileError("Cannot read the credential key " + Quoted(path) + ": " +
                     std::strerror(errno));
  }
  RefuseUnsafeKeyFile(path, info);
  if (info.st_size != crypto_secretbox_KEYBYTES) return nullptr;
  auto key = std::make_shared<TSecretKey>();
  if (!ReadKeyBytes(file.Descriptor(), *key)) return nullptr;
  return key;
}

// Makes a new key file without ever exposing a partly written one: the key
// goes to a private temporary file that is then linked into place, which
// fails if another process got there first.
TKeyRef MakeKey(const std::string& path) {
  const std::string folder = ExtractFileDir(path);
  ForceDirectories(folder);
  // The per-user folder holds nothing else and is closed; a folder that the
  // environment chose (the service's data folder, say) keeps its mode, and
  // the file itself is private either way.
  const char* named = std::getenv(CredentialKeyFileVariable);
  const bool ownFolder = !named || !*named;
  if (ownFolder && ::chmod(folder.c_str(), 0700) != 0) {
    throw EFileError("Cannot make the credential key's folder " + Quoted(folder) +
                     " private: " + std::strerror(errno));
  }
  auto key = std::make_shared<TSecretKey>();
  crypto_secretbox_keygen(key->Bytes());
  std::string temporary = path + ".tmp-XXXXXX";
  const int descriptor = ::mkstemp(temporary.data());
  if (descriptor < 0) {
    throw EFileError("Cannot create the credential key " + Quoted(path) + ": " +
                     std::strerror(errno));
  }
  bool written = false;
  {
    const TOpenFile file(descriptor);
    written = ::write(file.Descriptor(), key->Bytes(), crypto_secretbox_KEYBYTES) ==
                  static_cast<ssize_t>(crypto_secretbox_KEYBYTES) &&
              ::fsync(file.Descriptor()) == 0;
  }
  const bool linked = written && ::link(temporary.c_str(), path.c_str()) == 0;
  const int error = errno;
  ::unlink(temporary.c_str());
  if (linked) return key;
  if (written && error == EEXIST) {
    if (TKeyRef existing = ReadKey(path)) return existing;
  }
  throw EFileError("Cannot create the credential key " + Quoted(path) + ": " +
                   std::strerror(error));
}

// The key for the current key path, read or made once per path; null when
// there is none and `createIfMissing` is false.
TKeyRef GetKey(bool createIfMissing) {
  static std::mutex lock;
  static std::string cachedPath;
  static TKeyRef cachedKey;
  std::lock_guard guard(lock);
  const std::string path = CredentialKeyPath();
  if (path != cachedPath || !cachedKey) {
    TKeyRef key = ReadKey(path);
    if (!key && createIfMissing) key = MakeKey(path);
    cachedPath = path;
    cachedKey = std::move(key);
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
  const char* keyFile = std::getenv(CredentialKeyFileVariable);
  if (keyFile && *keyFile) return keyFile;
  // A key kept with the program's data, as the installed service keeps it,
  // serves every command run on that folder without being named. Anything
  // found there is taken, so a key that is not safe to use is refused
  // rather than passed over for another.
  const std::string folderKey = ProgramFile(CredentialKeyFileName);
  struct stat info {};
  if (::lstat(folderKey.c_str(), &info) == 0) return folderKey;
  return UserConfigHome() + "/corvanta/" + CredentialKeyFileName;
}

std::string UnreadableCredentialAdvice(const std::string& setCommand) {
  const std::string path = CredentialKeyPath();
  struct stat info {};
  const bool exists = ::lstat(path.c_str(), &info) == 0;
  return std::string("cannot be decrypted: the credential key ") + Quoted(path) + " of user " +
         UserName(::geteuid()) +
         (exists ? " is not the key it was stored with" : " does not exist") +
         ". Run Corvanta as the user who stored it, or set " + CredentialKeyFileVariable +
         " to the key file it was stored with, or enter the key again: " + setCommand;
}

bool IsProtectedCredential(const std::string& stored) {
  return stored.rfind(ProtectedCredentialPrefix, 0) == 0;
}

std::string ProtectCredential(const std::string& plain) {
  if (plain.empty()) return plain;
  InitialiseSodium();
  const TKeyRef key = GetKey(true);
  std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                 plain.size());
  randombytes_buf(box.data(), crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(box.data() + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                        box.data(), key->Bytes());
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
          box->size() - crypto_secretbox_NONCEBYTES, box->data(), key->Bytes()) != 0) {
    return std::nullopt;
  }
  return plain;
}

}  // namespace corvanta
