#include "qorv-base/internal/auth/bcrypt.h"

#include <gtest/gtest.h>

#include "packages/kit/error.h"

namespace qorv::auth {
namespace {

TEST(Bcrypt, HashThenCompare) {
  auto h = HashPasswordAt("correct horse", 4);
  EXPECT_EQ(h.substr(0, 7), "$2b$04$");
  EXPECT_EQ(h.size(), 60u);
  EXPECT_EQ(BcryptCost(h), 4);
  EXPECT_TRUE(CompareHashAndPassword(h, "correct horse"));
  EXPECT_FALSE(CompareHashAndPassword(h, "correct horsE"));
  EXPECT_FALSE(CompareHashAndPassword(h, ""));
  EXPECT_NE(HashPasswordAt("correct horse", 4), h) << "each hash has its own salt";
}

TEST(Bcrypt, DefaultCostIsTwelve) {
  auto h = HashPassword("pw");
  EXPECT_EQ(h.substr(0, 7), "$2b$12$");
}

TEST(Bcrypt, RefusesPasswordsOver72Bytes) {
  EXPECT_NO_THROW(HashPasswordAt(std::string(72, 'a'), 4));
  try {
    HashPasswordAt(std::string(73, 'a'), 4);
    FAIL() << "no error";
  } catch (const kit::Error& e) {
    EXPECT_STREQ(e.what(), "bcrypt: password length exceeds 72 bytes");
  }
}

TEST(Bcrypt, CostOfForeignAndBrokenHashes) {
  // A hash made elsewhere with the 2a prefix is read like our own.
  const std::string twoA = "$2a$10$N9qo8uLOickgx2ZMRZoMyeIjZAgcfl7p92ldGxad68LJZdL17lhWy";
  EXPECT_EQ(BcryptCost(twoA), 10);
  struct Case {
    std::string hash;
    std::string message;
  } cases[] = {
      {"short", "crypto/bcrypt: hashedSecret too short to be a bcrypted password"},
      {"x" + twoA.substr(1), "crypto/bcrypt: bcrypt hashes must start with '$', but hashedSecret started with 'x'"},
      {"$3a" + twoA.substr(3), "crypto/bcrypt: bcrypt algorithm version '3' requested is newer than current version '2'"},
      {"$2a$03" + twoA.substr(6), "crypto/bcrypt: cost 3 is outside allowed range (4,31)"},
      {"$2a$xx" + twoA.substr(6), "strconv.Atoi: parsing \"xx\": invalid syntax"},
  };
  for (const auto& c : cases) {
    try {
      BcryptCost(c.hash);
      ADD_FAILURE() << c.hash << ": no error";
    } catch (const kit::Error& e) {
      EXPECT_EQ(e.what(), c.message) << c.hash;
    }
    EXPECT_FALSE(CompareHashAndPassword(c.hash, "anything"));
  }
}

}  // namespace
}  // namespace qorv::auth
