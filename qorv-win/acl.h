#pragma once
// Owner-only access on Windows, the counterpart of modes 0600 and 0700: a protected list that
// grants the account that runs us, and nobody else, full control. Header only, for the launcher.
#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>

#include <string>
#include <vector>

namespace qorvwin::win32 {

inline bool ownerOnly(const std::wstring& path) {
  HANDLE t;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &t)) return false;
  DWORD n = 0;
  GetTokenInformation(t, TokenUser, nullptr, 0, &n);
  std::vector<BYTE> buf(n ? n : 1);
  bool ok = GetTokenInformation(t, TokenUser, buf.data(), n, &n);
  CloseHandle(t);
  if (!ok) return false;
  PSID sid = reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid;
  EXPLICIT_ACCESSW ea{};
  ea.grfAccessPermissions = GENERIC_ALL;
  ea.grfAccessMode = SET_ACCESS;
  ea.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
  ea.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  ea.Trustee.TrusteeType = TRUSTEE_IS_USER;
  ea.Trustee.ptstrName = static_cast<LPWSTR>(sid);
  PACL acl = nullptr;
  if (SetEntriesInAclW(1, &ea, nullptr, &acl) != ERROR_SUCCESS) return false;
  DWORD rc = SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                                   DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                   acl, nullptr);
  LocalFree(acl);
  return rc == ERROR_SUCCESS;
}

}  // namespace qorvwin::win32
#endif
