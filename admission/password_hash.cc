#include "admission/password_hash.h"

#include <crypt.h>

#include <cstring>
#include <memory>

#include "admission/login_prompts.h"

namespace {

// libcrypt's working area; wiped after use, since it held the typed password.
struct CryptArea {
  crypt_data data;
  CryptArea() { std::memset(&data, 0, sizeof data); }
  ~CryptArea() {
    volatile char* p = reinterpret_cast<volatile char*>(&data);
    for (size_t i = 0; i < sizeof data; ++i) p[i] = 0;
  }
};

// crypt_rn's result for typed under hash, or nullptr when the hash is not one libcrypt takes.
// A failure can also come back as a text starting with "*", which never equals a hash.
const char* Hash(CryptArea& area, const char* typed, const char* hash) {
  if (hash[0] == '\0') return nullptr;
  const char* out = crypt_rn(typed, hash, &area.data, static_cast<int>(sizeof area.data));
  if (!out || out[0] == '*') return nullptr;
  return out;
}

}  // namespace

int IsHashedPassword(const char* stored) {
  return std::strncmp(stored, kCryptTag, sizeof kCryptTag - 1) == 0 ? 1 : 0;
}

const char* StoredHash(const char* stored) {
  return IsHashedPassword(stored) ? stored + sizeof kCryptTag - 1 : stored;
}

int HashIsUsable(const char* stored) {
  if (!IsHashedPassword(stored)) return 0;
  const char* hash = StoredHash(stored);
  auto area = std::make_unique<CryptArea>();
  const char* out = Hash(*area, "", hash);
  // A hash recomputes to its own length; "abc" (taken by old DES as a salt) does not.
  return out && std::strlen(out) == std::strlen(hash) ? 1 : 0;
}

int TypedMatchesHash(const char* typed, const char* stored) {
  if (!IsHashedPassword(stored)) return 0;
  const char* hash = StoredHash(stored);
  auto area = std::make_unique<CryptArea>();
  const char* out = Hash(*area, typed, hash);
  if (!out) return 0;
  return SecretsEqual(out, hash);
}
