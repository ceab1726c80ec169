#pragma once
// The two calls of libxcrypt that the password code makes, for the Windows build: bcrypt ("$2b$")
// alone, failures as libxcrypt gives them (a "*0" string, a null salt).
#define CRYPT_GENSALT_OUTPUT_SIZE 192

struct crypt_data {
  char output[384];
};

#ifdef __cplusplus
extern "C" {
#endif
char* crypt_r(const char* phrase, const char* setting, struct crypt_data* data);
char* crypt_gensalt_rn(const char* prefix, unsigned long count, const char* rbytes, int nrbytes, char* output,
                       int output_size);
#ifdef __cplusplus
}
#endif
