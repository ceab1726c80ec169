#pragma once
// What a password prompt asks of the terminal (the console on Windows).
namespace kit::os {

// Whether fd is a terminal, and whether it echoes what is typed; -1 with ENOTTY when it is none.
int EchoOf(int fd, bool& on);
// Turns the echo of typed keys on or off; -1 with ENOTTY when fd is no terminal.
int SetEcho(int fd, bool on);

}  // namespace kit::os
