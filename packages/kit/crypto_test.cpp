#include "packages/kit/crypto.h"

#include <gtest/gtest.h>

#include "packages/kit/error.h"

namespace {

TEST(Crypto, DigestsMatchKnownVectors) {
  EXPECT_EQ(kit::HexEncode(kit::SHA256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(kit::HexEncode(kit::SHA256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // RFC 4231 test cases 1 and 2.
  EXPECT_EQ(kit::HexEncode(kit::HMACSHA256(std::string(20, '\x0b'), "Hi There")),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  EXPECT_EQ(kit::HexEncode(kit::HMACSHA256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(kit::HMACSHA256("", "x").size(), 32u);
}

TEST(Crypto, Base64AsGo) {
  struct Case {
    std::string raw, std, rawurl;
  } cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"\xfb\xff\xbf", "+/+/", "-_-_"},
      {"hello world", "aGVsbG8gd29ybGQ=", "aGVsbG8gd29ybGQ"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kit::Base64Encode(c.raw), c.std);
    EXPECT_EQ(kit::Base64Decode(c.std), c.raw);
    EXPECT_EQ(kit::Base64RawURLEncode(c.raw), c.rawurl);
    EXPECT_EQ(kit::Base64RawURLDecode(c.rawurl), c.raw);
    EXPECT_EQ(kit::Base64URLDecode(kit::Base64URLEncode(c.raw)), c.raw);
    EXPECT_EQ(kit::Base64RawStdDecode(kit::Base64RawStdEncode(c.raw)), c.raw);
  }
  struct Bad {
    const char* in;
    const char* want;
  } bad[] = {
      {"Zg=", "illegal base64 data at input byte 3"},
      {"Zg", "illegal base64 data at input byte 0"},
      {"Z", "illegal base64 data at input byte 0"},
      {"Zm9v!", "illegal base64 data at input byte 4"},
      {"Zg==Zg==", "illegal base64 data at input byte 4"},
      {"-_-_", "illegal base64 data at input byte 0"},
  };
  for (const auto& b : bad) {
    try {
      kit::Base64Decode(b.in);
      ADD_FAILURE() << b.in;
    } catch (const kit::Error& e) {
      EXPECT_EQ(std::string(e.what()), b.want) << b.in;
    }
  }
  try {
    kit::Base64RawURLDecode("Zg==");
    FAIL();
  } catch (const kit::Error& e) {
    EXPECT_EQ(std::string(e.what()), "illegal base64 data at input byte 2");
  }
  EXPECT_EQ(kit::Base64Decode("Zm9v\nYmFy"), "foobar");
}

TEST(Crypto, HexAndRandom) {
  EXPECT_EQ(kit::HexEncode(std::string("\x00\xff\x10", 3)), "00ff10");
  EXPECT_EQ(kit::HexDecode("00FF10"), std::string("\x00\xff\x10", 3));
  EXPECT_THROW(kit::HexDecode("abc"), kit::Error);
  try {
    kit::HexDecode("zz");
    FAIL();
  } catch (const kit::Error& e) {
    EXPECT_EQ(std::string(e.what()), "encoding/hex: invalid byte: U+007A 'z'");
  }
  auto a = kit::RandomBytes(32), b = kit::RandomBytes(32);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  EXPECT_TRUE(kit::ConstantTimeEqual(a, a));
  EXPECT_FALSE(kit::ConstantTimeEqual(a, b));
  EXPECT_FALSE(kit::ConstantTimeEqual("a", "ab"));
}

}  // namespace
