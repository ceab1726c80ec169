#pragma once
// What the Windows sources of kit share: UTF-8 to and from Windows' wide texts, and Windows'
// error codes in the errno words the rest of the code speaks.
#include <windows.h>

#include <string>
#include <string_view>

namespace kit::os {

std::wstring Wide(std::string_view s);
std::string Utf8(std::wstring_view w);
int ErrnoOf(DWORD e);

}  // namespace kit::os
