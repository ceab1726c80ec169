#include "qorv-base/internal/auth/bcrypt.h"

#include <fmt/format.h>

#include "packages/kit/crypto.h"
#include "packages/kit/error.h"

namespace qorv::auth {

namespace {

constexpr size_t maxPasswordBytes = 72;
constexpr size_t minHashSize = 59;
constexpr int minCost = 4;
constexpr int maxCost = 31;

}  // namespace

std::string HashPasswordAt(std::string_view password, int cost) {
  if (password.size() > maxPasswordBytes) throw kit::Error("bcrypt: password length exceeds 72 bytes");
  if (cost < minCost || cost > maxCost)
    throw kit::Error(fmt::format("crypto/bcrypt: cost {} is outside allowed range ({},{})", cost, minCost, maxCost));
  return kit::Bcrypt(password, kit::BcryptSetting(cost, kit::RandomBytes(16)));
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
    std::string again = kit::Bcrypt(password, hash);
    return kit::ConstantTimeEqual(again, hash);
  } catch (const kit::Error&) {
    return false;
  }
}

}  // namespace qorv::auth
