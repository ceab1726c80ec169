#pragma once
// Password hashes in the form config.json keeps them: bcrypt with the "$2b$" prefix.
#include <string>
#include <string_view>

namespace qorv::auth {

constexpr int HashPasswordCost = 12;

// bcrypt of the password at HashPasswordCost. Throws kit::Error; a password over 72 bytes is
// refused rather than cut, so that two different long passwords never share a hash.
std::string HashPassword(std::string_view password);
// As HashPassword at the given cost (4..31).
std::string HashPasswordAt(std::string_view password, int cost);

// The cost of a bcrypt hash; throws kit::Error when the text is not a bcrypt hash.
int BcryptCost(std::string_view hash);

// True when the password matches the hash. Never throws: a malformed hash matches nothing.
bool CompareHashAndPassword(std::string_view hash, std::string_view password);

}  // namespace qorv::auth
