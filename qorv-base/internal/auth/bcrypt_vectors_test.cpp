// The hashes that libxcrypt gives on Linux, which the Windows build's own bcrypt must give too.
#include <gtest/gtest.h>

#include <string>

#include "packages/kit/crypto.h"
#include "packages/kit/error.h"
#include "packages/kit/testing.h"
#include "qorv-base/internal/auth/bcrypt.h"

namespace qorv::auth {
namespace {

std::string cryptOf(const std::string& password, const std::string& setting) {
  try {
    return kit::Bcrypt(password, setting);
  } catch (const kit::Error& e) {
    return e.what();
  }
}

TEST(BcryptVectors, SameHashesAsLinux) {
  const std::string digits72 = "012345678901234567890123456789012345678901234567890123456789012345678901";
  struct Case {
    std::string password, setting, hash;
  } cases[] = {
      {"", "$2b$04$DCq7YPn5Rq63x1Lad4cll.", "$2b$04$DCq7YPn5Rq63x1Lad4cll.gPqnXZmDhhq3zJUTSJckzck53/zZY4W"},
      {"correct horse", "$2b$05$abcdefghijklmnopqrstuu", "$2b$05$abcdefghijklmnopqrstuuHNbAKRhpaujgo33bRWs.NLUTJO3lOy2"},
      {"p\xc3\xa4ssw\xc3\xb6rd \xe2\x9c\x93", "$2b$04$0123456789abcdefghijkl",
       "$2b$04$0123456789abcdefghijkeyw9eOYKqT.CZpbwRKSzDNqH8E8S3DYC"},
      {"\xff\xa3 8-bit", "$2b$04$ZZZZZZZZZZZZZZZZZZZZZe", "$2b$04$ZZZZZZZZZZZZZZZZZZZZZerbfQllsbutvsBbAElKaO3zNIjbcAS16"},
      {digits72, "$2b$04$SSSSSSSSSSSSSSSSSSSSSO", "$2b$04$SSSSSSSSSSSSSSSSSSSSSOzr.BGJjk2mUdcYUnLdg6A3b2utiEMDK"},
      {digits72.substr(0, 71), "$2b$04$SSSSSSSSSSSSSSSSSSSSSO", "$2b$04$SSSSSSSSSSSSSSSSSSSSSOEtm/pX3Wbw4iZDm8MKjr0WO4UlM72KS"},
      // The salt's last character carries four unused bits, which the hash writes as zeros.
      {"salt end", "$2b$04$ABCDEFGHIJKLMNOPQRSTUV", "$2b$04$ABCDEFGHIJKLMNOPQRSTUOHgiiZ8l9WLGRa/pMsq2HUgH6y5FnLsK"},
      // A whole stored hash as the setting gives that hash back.
      {"correct horse", "$2b$05$abcdefghijklmnopqrstuuHNbAKRhpaujgo33bRWs.NLUTJO3lOy2",
       "$2b$05$abcdefghijklmnopqrstuuHNbAKRhpaujgo33bRWs.NLUTJO3lOy2"},
      // Hashes made elsewhere: 2a (with its countermeasure for 8-bit passwords) and 2y.
      {"abc", "$2a$06$If6bvum7DFjUnE9p2uDeDu", "$2a$06$If6bvum7DFjUnE9p2uDeDu0YHzrHM6tf.iqN8.yx.jNN1ILEf7h0i"},
      {"p\xc3\xa4ssw\xc3\xb6rd \xe2\x9c\x93", "$2a$04$0123456789abcdefghijkl",
       "$2a$04$0123456789abcdefghijkeyw9eOYKqT.CZpbwRKSzDNqH8E8S3DYC"},
      {"\xff\xff\xa3", "$2a$05$/OK.fbVrR/bpIqNJ5ianF.", "$2a$05$/OK.fbVrR/bpIqNJ5ianF.nqd1wy.pTMdcvrRWxyiGL2eMz.2a85."},
      {"\xff\xff\xa3", "$2y$05$/OK.fbVrR/bpIqNJ5ianF.", "$2y$05$/OK.fbVrR/bpIqNJ5ianF.CE5elHaaO4EbggVDjb8P19RukzXSM3e"},
      {"\xff\xff\xa3", "$2b$05$/OK.fbVrR/bpIqNJ5ianF.", "$2b$05$/OK.fbVrR/bpIqNJ5ianF.CE5elHaaO4EbggVDjb8P19RukzXSM3e"},
      // Settings that are refused.
      {"x", "$2b$04$0123456789abcdefghij!l", "bcrypt: hashing failed"},
      {"x", "$2b$4$0123456789abcdefghijkl", "bcrypt: hashing failed"},
      {"x", "$2b$03$0123456789abcdefghijkl", "bcrypt: hashing failed"},
      {"x", "$2b$32$0123456789abcdefghijkl", "bcrypt: hashing failed"},
      {"x", "$2b$04$0123456789abcdefghijk", "bcrypt: hashing failed"},
      {"x", "$2c$04$0123456789abcdefghijkl", "bcrypt: hashing failed"},
      // The old sign-extension fault's variant, and other schemes libxcrypt knows.
      {"x", "$2x$04$0123456789abcdefghijkl", "bcrypt: hashing failed"},
      {"x", "$6$saltsalt$", "bcrypt: hashing failed"},
      {"x", "$1$saltsalt$", "bcrypt: hashing failed"},
      {"x", "*0", "bcrypt: hashing failed"},
      {"x", "", "bcrypt: hashing failed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cryptOf(c.password, c.setting), c.hash) << c.setting;
    if (c.hash[0] == '$') {
      EXPECT_TRUE(CompareHashAndPassword(c.hash, c.password)) << c.hash;
      EXPECT_FALSE(CompareHashAndPassword(c.hash, "x" + c.password)) << c.hash;
    }
  }
}

TEST(BcryptVectors, SaltsAsLibxcryptWritesThem) {
  const std::string random(16, '\xa5');
  EXPECT_EQ(kit::BcryptSetting(7, random), "$2b$07$nYUjnYUjnYUjnYUjnYUjnO");
  EXPECT_EQ(kit::BcryptSetting(31, std::string(16, '\0')), "$2b$31$......................");
  for (auto [cost, salt] : {std::pair{7, random.substr(1)}, {7, random + "x"}, {3, random}, {32, random}}) {
    EXPECT_EQ(kit::testing::ErrorOf([&] { kit::BcryptSetting(cost, salt); }), "bcrypt: cannot make a salt")
        << cost << " " << salt.size();
  }
}

}  // namespace
}  // namespace qorv::auth
