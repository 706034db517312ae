// Hashed passwords in the user list: a password field that starts with "{CRYPT}" holds a
// crypt(3) hash (yescrypt "$y$", sha512-crypt "$6$", bcrypt "$2b$", whatever libcrypt
// verifies), as mkpasswd writes it. Any other field is a password in the clear.
#pragma once

// The tag in front of a hash.
inline constexpr char kCryptTag[] = "{CRYPT}";

// 1 when the stored password field is a tagged hash.
int IsHashedPassword(const char* stored);

// The hash of a tagged field (the text after the tag); the field itself otherwise.
const char* StoredHash(const char* stored);

// 1 when typed hashes to the tagged field's hash. An empty hash, a text that libcrypt does
// not take for a hash, or one whose result has not the hash's length never matches. The
// results are compared in constant time.
int TypedMatchesHash(const char* typed, const char* stored);

// 1 when libcrypt can verify the tagged field's hash at all (a malformed one admits nobody).
int HashIsUsable(const char* stored);
