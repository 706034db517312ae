#include "admission/password_hash.h"

#include <crypt.h>
#include <gtest/gtest.h>

#include <string>

namespace {

// Made with mkpasswd for the password "s3cret".
const std::string kYescrypt = "{CRYPT}$y$j9T$pUfq.3s.TGDIv6TZ5LHSq/$fNDnXXd18g90FR0AQWa4iwUZm.o.HJB1XgikCmByTM7";
const std::string kSha512 =
    "{CRYPT}$6$CTHLQEhycQ9ilwUB$J7m5b3GgD3oxapMbbTT2Z2oItxHvfdFU8rqhihh7oE.JsiUrCsXxUCxUfm7MyyBBPsM96aOWQ4XZwFSqpRzcC0";
const std::string kBcrypt = "{CRYPT}$2b$05$j4oNlu2YMfTUpPcAPP80POlW9nyPQIvxFolY72jll11e7wcs7jbua";

// A fresh hash of password, made here with a random salt of the given method prefix.
std::string FreshHash(const char* prefix, const char* password) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  EXPECT_NE(nullptr, crypt_gensalt_rn(prefix, 0, nullptr, 0, salt, sizeof salt));
  crypt_data data{};
  const char* out = crypt_rn(password, salt, &data, sizeof data);
  EXPECT_NE(nullptr, out);
  return std::string(kCryptTag) + (out ? out : "");
}

}  // namespace

TEST(PasswordHash, TypedPasswordsAgainstStoredFields) {
  struct Row {
    std::string stored;
    const char* typed;
    int match;
  } rows[] = {
      {kYescrypt, "s3cret", 1},
      {kYescrypt, "S3cret", 0},
      {kYescrypt, "s3cret ", 0},
      {kYescrypt, "", 0},
      {kSha512, "s3cret", 1},
      {kSha512, "s3cre", 0},
      {kBcrypt, "s3cret", 1},
      {kBcrypt, "s3cretX", 0},
      {FreshHash("$y$", "a longer pass phrase"), "a longer pass phrase", 1},
      {FreshHash("$6$", "pa55"), "pa55", 1},
      {FreshHash("$6$", "pa55"), "pa56", 0},
      // What never admits: an empty hash, texts that are no hash, a truncated or altered one,
      // the hash typed as the password, a lower-case tag (a clear password, compared elsewhere).
      {"{CRYPT}", "", 0},
      {"{CRYPT}", "s3cret", 0},
      {"{CRYPT}s3cret", "s3cret", 0},
      {"{CRYPT}*", "", 0},
      {"{CRYPT}!", "", 0},
      {"{CRYPT}$y$", "", 0},
      {"{CRYPT}$6$CTHLQEhycQ9ilwUB$", "s3cret", 0},
      {kSha512.substr(0, kSha512.size() - 1), "s3cret", 0},
      {kYescrypt.substr(0, kYescrypt.size() - 1) + "8", "s3cret", 0},
      {kYescrypt, kYescrypt.c_str() + 7, 0},
      {"{crypt}" + kYescrypt.substr(7), "s3cret", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.stored + " / " + row.typed);
    EXPECT_EQ(row.match, TypedMatchesHash(row.typed, row.stored.c_str()));
  }
}

TEST(PasswordHash, UsableHashesAndTheHashOfAField) {
  for (const std::string& good : {kYescrypt, kSha512, kBcrypt}) EXPECT_EQ(1, HashIsUsable(good.c_str())) << good;
  for (const char* bad : {"{CRYPT}", "{CRYPT}s3cret", "{CRYPT}*", "{CRYPT}$y$", "s3cret", "{CRYPT}$6$x$"}) {
    EXPECT_EQ(0, HashIsUsable(bad)) << bad;
  }
  EXPECT_STREQ(kYescrypt.c_str() + 7, StoredHash(kYescrypt.c_str()));
  EXPECT_STREQ("s3cret", StoredHash("s3cret"));
  EXPECT_EQ(0, IsHashedPassword("{crypt}$y$"));
}
