// bcrypt for the Windows build has no implementation yet: every hash fails as libxcrypt fails.
#include <crypt.h>

#include <cstring>

extern "C" {

char* crypt_r(const char*, const char*, struct crypt_data* data) {
  std::strcpy(data->output, "*0");
  return data->output;
}

char* crypt_gensalt_rn(const char*, unsigned long, const char*, int, char*, int) { return nullptr; }

}  // extern "C"
