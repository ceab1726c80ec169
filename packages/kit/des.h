#pragma once
// Single DES, which only VNC authentication still asks for. Nothing else may use it.
#include <string>
#include <string_view>

namespace kit {

// data (a multiple of 8 bytes) encrypted block by block (ECB) under the 8-byte key.
std::string DESEncryptECB(std::string_view key, std::string_view data);

}  // namespace kit
