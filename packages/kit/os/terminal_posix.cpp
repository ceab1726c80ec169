#include <fcntl.h>
#include <termios.h>

#include "packages/kit/fd.h"
#include "packages/kit/os/terminal.h"

namespace kit::os {

int EchoOf(int fd, bool& on) {
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return -1;
  on = (t.c_lflag & ECHO) != 0;
  return 0;
}

int SetEcho(int fd, bool on) {
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return -1;
  t.c_lflag = on ? (t.c_lflag | ECHO) : (t.c_lflag & ~tcflag_t(ECHO));
  return ::tcsetattr(fd, TCSANOW, &t);
}

int OpenTerminal() {
  return kit::RetryEINTR([] { return ::open("/dev/tty", O_RDWR | O_CLOEXEC); });
}

}  // namespace kit::os
