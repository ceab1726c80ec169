// Single DES through CNG, for VNC authentication alone.
#include <windows.h>
#include <bcrypt.h>

#include "packages/kit/des.h"
#include "packages/kit/error.h"

namespace kit {

std::string DESEncryptECB(std::string_view key, std::string_view data) {
  if (key.size() != 8) throw Error("des: the key is not 8 bytes");
  if (data.size() % 8 != 0) throw Error("des: the data is not a whole number of blocks");
  BCRYPT_ALG_HANDLE alg = nullptr;
  if (BCryptOpenAlgorithmProvider(&alg, BCRYPT_DES_ALGORITHM, nullptr, 0) < 0) {
    throw Error("des: the system has no DES");
  }
  BCryptSetProperty(alg, BCRYPT_CHAINING_MODE, reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_ECB)),
                    sizeof(BCRYPT_CHAIN_MODE_ECB), 0);
  BCRYPT_KEY_HANDLE k = nullptr;
  std::string out(data.size(), '\0');
  ULONG got = 0;
  bool ok = BCryptGenerateSymmetricKey(alg, &k, nullptr, 0, reinterpret_cast<PUCHAR>(const_cast<char*>(key.data())),
                                       8, 0) >= 0 &&
            BCryptEncrypt(k, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())), ULONG(data.size()), nullptr,
                          nullptr, 0, reinterpret_cast<PUCHAR>(out.data()), ULONG(out.size()), &got, 0) >= 0;
  if (k) BCryptDestroyKey(k);
  BCryptCloseAlgorithmProvider(alg, 0);
  if (!ok || got != out.size()) throw Error("des: encryption failed");
  return out;
}

}  // namespace kit
