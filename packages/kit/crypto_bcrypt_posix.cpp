// bcrypt through libxcrypt, which must be told the "$2b$" prefix and reports failures as a "*0"
// text rather than NULL.
#include <crypt.h>

#include <cstring>
#include <memory>
#include <string>

#include "packages/kit/crypto.h"
#include "packages/kit/error.h"

namespace kit {

std::string Bcrypt(std::string_view phrase, std::string_view setting) {
  // libxcrypt would take other schemes' settings too ("$6$"); the Windows build knows none.
  auto variant = setting.substr(0, 4);
  if (variant != "$2a$" && variant != "$2b$" && variant != "$2y$") throw Error("bcrypt: hashing failed");
  // crypt_r's work area is large (tens of KiB); keep it off the stack of request threads.
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  std::string pw(phrase);
  const char* out = crypt_r(pw.c_str(), std::string(setting).c_str(), data.get());
  Wipe(pw);
  std::string result = out ? out : "";
  Wipe(data.get(), sizeof(crypt_data));
  if (result.empty() || result[0] == '*') throw Error("bcrypt: hashing failed");
  return result;
}

std::string BcryptSetting(int cost, std::string_view salt) {
  char out[CRYPT_GENSALT_OUTPUT_SIZE];
  if (cost < 4 || cost > 31 || salt.size() != 16 ||
      !crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), salt.data(), static_cast<int>(salt.size()), out,
                        sizeof out))
    throw Error("bcrypt: cannot make a salt");
  return out;
}

}  // namespace kit
