#pragma once
// What the program asks of the system it runs on: its name, the account's folders, the
// environment. Texts are UTF-8 on every system.
#include <string>
#include <string_view>

namespace kit::os {

// "linux", "windows" or "darwin", as Go names them.
std::string_view System();
// "amd64" or "arm64".
std::string_view Arch();
// The separator that paths of this system are joined with.
char PathSeparator();

// The variable's value; "" when it is unset or empty.
std::string Getenv(std::string_view name);
// Sets (overwriting) or removes a variable of this process.
void Setenv(std::string_view name, std::string_view value);
void Unsetenv(std::string_view name);
// The working folder; "" when the system cannot say.
std::string Getwd();
// The running program's own file; "" when the system cannot say.
std::string Executable();

// The folder for temporary files: TMPDIR (then TMP, TEMP, TEMPDIR), else /tmp; on Windows the
// system's own (TMP, TEMP, else the profile's), without a final separator.
std::string TempDir();

// The account's home as the environment gives it (USERPROFILE on Windows, HOME elsewhere); "".
std::string UserHome();
// The account's home as the account database has it; "" where there is none (Windows).
std::string AccountHome();
// The account's cache folder (LOCALAPPDATA on Windows; XDG_CACHE_HOME, which must be absolute,
// else HOME/.cache elsewhere); "" when it cannot be told.
std::string UserCacheDir();

}  // namespace kit::os
