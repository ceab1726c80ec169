// Sealing and key agreement against published vectors. The same file runs against OpenSSL here
// and against CNG in the Windows build (under Wine), so both answer alike.
#include <gtest/gtest.h>

#include "packages/kit/crypto.h"
#include "packages/kit/error.h"
#include "packages/kit/testing.h"

namespace {

using kit::HexDecode;
using kit::HexEncode;

kit::ErrorKind kindOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const kit::Error& e) {
    return e.kind();
  }
  return kit::ErrorKind::None;
}

// The AES-256 cases of GCM's published test vectors (96-bit nonces).
TEST(Seal, AESGCMMatchesPublishedVectors) {
  const std::string k0(64, '0');
  const std::string k1 = "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308";
  const std::string p64 =
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255";
  const std::string c64 =
      "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad";
  struct Case {
    std::string key, nonce, plain, aad, sealed;
  } cases[] = {
      {k0, std::string(24, '0'), "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
      {k0, std::string(24, '0'), std::string(32, '0'), "", "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
      {k1, "cafebabefacedbaddecaf888", p64, "", c64 + "b094dac5d93471bdec1a502270e3cc6c"},
      {k1, "cafebabefacedbaddecaf888", p64.substr(0, 120), "feedfacedeadbeeffeedfacedeadbeefabaddad2",
       c64.substr(0, 120) + "76fc6ece0f4e1768cddf8853bb2d551b"},
  };
  for (const auto& c : cases) {
    auto key = HexDecode(c.key), nonce = HexDecode(c.nonce), plain = HexDecode(c.plain), aad = HexDecode(c.aad);
    EXPECT_EQ(HexEncode(kit::AESGCMSeal(key, nonce, plain, aad)), c.sealed) << c.plain;
    EXPECT_EQ(HexEncode(kit::AESGCMOpen(key, nonce, HexDecode(c.sealed), aad)), c.plain) << c.sealed;
  }
}

TEST(Seal, AESGCMRefusesWhatDoesNotAuthenticate) {
  const std::string key(32, 'k'), nonce(12, 'n');
  const std::string sealed = kit::AESGCMSeal(key, nonce, "attack at dawn", "header");
  auto flip = [&](size_t i) {
    std::string s = sealed;
    s[i] = char(s[i] ^ 1);
    return s;
  };
  struct Case {
    const char* what;
    std::string key, nonce, sealed, aad;
  } cases[] = {
      {"a flipped ciphertext byte", key, nonce, flip(0), "header"},
      {"a flipped tag byte", key, nonce, flip(sealed.size() - 1), "header"},
      {"other associated data", key, nonce, sealed, "Header"},
      {"no associated data", key, nonce, sealed, ""},
      {"another key", std::string(32, 'K'), nonce, sealed, "header"},
      {"another nonce", key, std::string(12, 'N'), sealed, "header"},
      {"a cut tag", key, nonce, sealed.substr(0, sealed.size() - 1), "header"},
      {"less than a tag", key, nonce, sealed.substr(0, 15), "header"},
      {"nothing", key, nonce, "", "header"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kindOf([&] { kit::AESGCMOpen(c.key, c.nonce, c.sealed, c.aad); }), kit::ErrorKind::Invalid) << c.what;
  }
  EXPECT_EQ(kit::AESGCMOpen(key, nonce, sealed, "header"), "attack at dawn");
  for (auto [k, n] : {std::pair<size_t, size_t>{16, 12}, {32, 16}, {31, 12}, {32, 0}}) {
    EXPECT_EQ(kindOf([&] { kit::AESGCMSeal(std::string(k, 'k'), std::string(n, 'n'), "x", ""); }), kit::ErrorKind::Invalid)
        << k << "/" << n;
  }
}

// RFC 5869 test cases 1 and 3.
TEST(Seal, HKDFMatchesPublishedVectors) {
  const std::string ikm(22, '\x0b');
  EXPECT_EQ(HexEncode(kit::HKDFSHA256(ikm, HexDecode("000102030405060708090a0b0c"), HexDecode("f0f1f2f3f4f5f6f7f8f9"), 42)),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
  EXPECT_EQ(HexEncode(kit::HKDFSHA256(ikm, "", "", 42)),
            "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
}

// P-256's base point: agreeing with it gives the x-coordinate of one's own public key.
const char* const generator =
    "046b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c2964fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5";

// Wine's CNG makes and exports P-256 keys but derives no shared secret (and takes any point on
// import), so there the agreement itself cannot be seen.
bool agreementMissing(const kit::P256Key& k, const std::string& peer) {
  if (!kit::testing::UnderWine()) return false;
  try {
    k.ECDH(peer);
    return false;
  } catch (const kit::Error& e) {
    return e.kind() != kit::ErrorKind::Invalid;
  }
}

TEST(Seal, P256AgreesWithItsPeer) {
  auto a = kit::P256Key::Generate(), b = kit::P256Key::Generate();
  std::string pa = a.PublicRaw(), pb = b.PublicRaw();
  ASSERT_EQ(pa.size(), 65u);
  EXPECT_EQ(pa[0], '\x04');
  EXPECT_NE(pa, pb);
  if (agreementMissing(a, pb)) GTEST_SKIP() << "Wine's CNG has no ECDH secret derivation";
  std::string ab = a.ECDH(pb);
  EXPECT_EQ(ab.size(), 32u);
  EXPECT_EQ(ab, b.ECDH(pa));
  EXPECT_EQ(HexEncode(a.ECDH(HexDecode(generator))), HexEncode(pa.substr(1, 32)));
  kit::P256Key moved = std::move(a);
  EXPECT_EQ(moved.ECDH(pb), ab);
  // Points of the right form that are not on the curve.
  std::string offCurve = HexDecode(generator);
  offCurve.back() = char(offCurve.back() ^ 1);
  for (const auto& raw : {offCurve, "\x04" + std::string(64, '\0')}) {
    EXPECT_EQ(kindOf([&] { b.ECDH(raw); }), kit::ErrorKind::Invalid) << HexEncode(raw);
  }
}

TEST(Seal, P256RefusesWhatIsNotAnUncompressedPoint) {
  auto k = kit::P256Key::Generate();
  std::string g = HexDecode(generator);
  struct Case {
    const char* what;
    std::string raw;
  } cases[] = {
      {"a compressed point", "\x03" + g.substr(1, 32)},
      {"a point without its prefix", g.substr(1)},
      {"a point with another prefix", "\x05" + g.substr(1)},
      {"a point with a byte more", g + "\x01"},
      {"nothing", ""},
      {"the point at infinity", std::string(1, '\0')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kindOf([&] { k.ECDH(c.raw); }), kit::ErrorKind::Invalid) << c.what;
  }
}

}  // namespace
