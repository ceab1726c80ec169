#pragma once
// What a password prompt asks of the terminal (the console on Windows).
namespace kit::os {

// Whether fd is a terminal, and whether it echoes what is typed; -1 with ENOTTY when it is none.
int EchoOf(int fd, bool& on);
// Turns the echo of typed keys on or off; -1 with ENOTTY when fd is no terminal.
int SetEcho(int fd, bool on);

// The process's terminal as one descriptor to write a question to and read its answer from,
// whatever its standard streams are; -1 with errno when it has none. Windows' console has no
// such descriptor (its input and output are separate handles): there it is always -1 with
// ENOTTY, and no file of any name is opened in its place.
int OpenTerminal();

}  // namespace kit::os
