#pragma once
// The terminal calls the password prompt makes, over the Windows console: a descriptor that is
// not a console is "not a terminal", and ECHO is the console's echo of what is typed.
#define ECHO 0x8
#define TCSANOW 0

typedef unsigned int tcflag_t;
struct termios {
  tcflag_t c_iflag, c_oflag, c_cflag, c_lflag;
};

#ifdef __cplusplus
extern "C" {
#endif
int tcgetattr(int fd, struct termios* t);
int tcsetattr(int fd, int when, const struct termios* t);
#ifdef __cplusplus
}
#endif
