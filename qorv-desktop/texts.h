#pragma once

namespace qorv::desktop::texts {

extern const char* const kScreenshotDescription;
extern const char* const kClickDescription;
extern const char* const kTypeTextDescription;
extern const char* const kPressKeyDescription;
extern const char* const kNoOneSignedIn;
extern const char* const kPermissions;
extern const char* const kUsage;

}  // namespace qorv::desktop::texts
