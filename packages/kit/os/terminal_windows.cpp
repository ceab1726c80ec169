#include <io.h>

#include <cerrno>

#include "packages/kit/os/terminal.h"
#include "packages/kit/os/win.h"

namespace kit::os {

namespace {

// A descriptor that is not a console (a file, a pipe) is no terminal.
bool consoleMode(int fd, HANDLE& h, DWORD& mode) {
  intptr_t raw = _get_osfhandle(fd);
  h = raw == -1 ? INVALID_HANDLE_VALUE : HANDLE(raw);
  if (h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode)) return true;
  errno = ENOTTY;
  return false;
}

}  // namespace

int EchoOf(int fd, bool& on) {
  HANDLE h;
  DWORD mode = 0;
  if (!consoleMode(fd, h, mode)) return -1;
  on = (mode & ENABLE_ECHO_INPUT) != 0;
  return 0;
}

int SetEcho(int fd, bool on) {
  HANDLE h;
  DWORD mode = 0;
  if (!consoleMode(fd, h, mode)) return -1;
  mode = on ? mode | ENABLE_ECHO_INPUT : mode & ~DWORD(ENABLE_ECHO_INPUT);
  if (SetConsoleMode(h, mode)) return 0;
  errno = ErrnoOf(GetLastError());
  return -1;
}

int OpenTerminal() {
  errno = ENOTTY;
  return -1;
}

}  // namespace kit::os
