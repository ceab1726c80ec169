#include "qorv-base/internal/auth/bcrypt.h"

#include <crypt.h>

#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "packages/kit/crypto.h"
#include "packages/kit/error.h"

namespace qorv::auth {

namespace {

constexpr size_t maxPasswordBytes = 72;
constexpr size_t minHashSize = 59;
constexpr int minCost = 4;
constexpr int maxCost = 31;

// crypt_r's work area is large (tens of KiB); keep it off the stack of request threads.
std::string cryptWith(std::string_view password, const std::string& setting) {
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  std::string pw(password);
  const char* out = crypt_r(pw.c_str(), setting.c_str(), data.get());
  kit::Wipe(pw.data(), pw.size());
  std::string result = out ? out : "";
  kit::Wipe(data.get(), sizeof(crypt_data));
  // libxcrypt reports failure as a string starting with '*', not as NULL.
  if (result.empty() || result[0] == '*') throw kit::Error("bcrypt: hashing failed");
  return result;
}

}  // namespace

std::string HashPasswordAt(std::string_view password, int cost) {
  if (password.size() > maxPasswordBytes) throw kit::Error("bcrypt: password length exceeds 72 bytes");
  if (cost < minCost || cost > maxCost)
    throw kit::Error(fmt::format("crypto/bcrypt: cost {} is outside allowed range ({},{})", cost, minCost, maxCost));
  std::string salt = kit::RandomBytes(16);
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (!crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), salt.data(), static_cast<int>(salt.size()), setting,
                        sizeof setting))
    throw kit::Error("bcrypt: cannot make a salt");
  return cryptWith(password, setting);
}

std::string HashPassword(std::string_view password) { return HashPasswordAt(password, HashPasswordCost); }

int BcryptCost(std::string_view h) {
  if (h.size() < minHashSize) throw kit::Error("crypto/bcrypt: hashedSecret too short to be a bcrypted password");
  if (h[0] != '$')
    throw kit::Error(fmt::format("crypto/bcrypt: bcrypt hashes must start with '$', but hashedSecret started with '{}'", h[0]));
  if (h[1] > '2')
    throw kit::Error(fmt::format(
        "crypto/bcrypt: bcrypt algorithm version '{}' requested is newer than current version '2'", h[1]));
  size_t n = h[2] == '$' ? 3 : 4;
  if (n == 4 && h[3] != '$') throw kit::Error("crypto/bcrypt: hashedSecret too short to be a bcrypted password");
  auto digits = h.substr(n, 2);
  if (digits.size() != 2 || digits[0] < '0' || digits[0] > '9' || digits[1] < '0' || digits[1] > '9')
    throw kit::Error(fmt::format("strconv.Atoi: parsing \"{}\": invalid syntax", digits));
  int cost = (digits[0] - '0') * 10 + (digits[1] - '0');
  if (cost < minCost || cost > maxCost)
    throw kit::Error(fmt::format("crypto/bcrypt: cost {} is outside allowed range ({},{})", cost, minCost, maxCost));
  return cost;
}

bool CompareHashAndPassword(std::string_view hash, std::string_view password) {
  try {
    BcryptCost(hash);
    std::string again = cryptWith(password, std::string(hash));
    return kit::ConstantTimeEqual(again, hash);
  } catch (const kit::Error&) {
    return false;
  }
}

}  // namespace qorv::auth
