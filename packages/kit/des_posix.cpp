// OpenSSL 3 keeps DES's low-level calls (deprecated, but without the legacy provider that the
// EVP form of DES would need).
#define OPENSSL_SUPPRESS_DEPRECATED
#include "packages/kit/des.h"

#include <openssl/crypto.h>
#include <openssl/des.h>

#include <cstring>

#include "packages/kit/error.h"

namespace kit {

std::string DESEncryptECB(std::string_view key, std::string_view data) {
  if (key.size() != 8) throw Error("des: the key is not 8 bytes");
  if (data.size() % 8 != 0) throw Error("des: the data is not a whole number of blocks");
  DES_cblock k;
  std::memcpy(k, key.data(), 8);
  DES_key_schedule schedule;
  DES_set_key_unchecked(&k, &schedule);
  std::string out(data.size(), '\0');
  for (size_t i = 0; i < data.size(); i += 8) {
    DES_cblock in, enc;
    std::memcpy(in, data.data() + i, 8);
    DES_ecb_encrypt(&in, &enc, &schedule, DES_ENCRYPT);
    std::memcpy(out.data() + i, enc, 8);
  }
  OPENSSL_cleanse(&schedule, sizeof schedule);
  OPENSSL_cleanse(k, sizeof k);
  return out;
}

}  // namespace kit
