// passwd and hash-password: the local sign-in of the operator page.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "packages/kit/fd.h"
#include "packages/kit/error.h"
#include "packages/kit/flags.h"
#include "packages/kit/os/terminal.h"
#include "qorv-base/cmd/qorv-base/commands.h"
#include "qorv-base/cmd/qorv-base/flags.h"
#include "qorv-base/cmd/qorv-base/password.h"
#include "qorv-base/internal/auth/bcrypt.h"
#include "qorv-base/internal/config/config.h"
#include "qorv-base/internal/paths/paths.h"

namespace qorv::cmd {

namespace {

void say(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stderr);
  std::fflush(stderr);
}

// One word up to the end of the line, the way a line scanner takes one value.
std::string readWord() {
  std::string line = readLine();
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  size_t b = 0;
  while (b < line.size() && isSpace(line[b])) b++;
  if (b == line.size()) throw kit::Error("unexpected newline");
  size_t e = b;
  while (e < line.size() && !isSpace(line[e])) e++;
  size_t rest = e;
  while (rest < line.size() && isSpace(line[rest])) rest++;
  if (rest != line.size()) throw kit::Error("expected newline");
  return line.substr(b, e - b);
}

void wipe(std::string& s) {
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); i++) p[i] = 0;
  s.clear();
}

}  // namespace

// Reads up to the end of the line from fd 0, without the line end. "EOF" when nothing came.
std::string readLine() {
  std::string line;
  char c;
  for (;;) {
    ssize_t n = kit::ReadSome(0, &c, 1);
    if (n < 0) throw kit::Error(std::string("read /dev/stdin: ") + std::strerror(errno));
    if (n == 0) {
      if (line.empty()) throw kit::Error("EOF");
      break;
    }
    if (c == '\n') break;
    line.push_back(c);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string readSecretLine() {
  bool echo;
  if (kit::os::EchoOf(0, echo) != 0) throw kit::Error("password prompt needs a terminal");
  kit::os::SetEcho(0, false);
  std::string line;
  try {
    line = readLine();
  } catch (...) {
    kit::os::SetEcho(0, echo);
    throw;
  }
  kit::os::SetEcho(0, echo);
  return line;
}

namespace {

// Before any prompt: input that is not a console cannot answer one.
void requireConsole() {
  bool echo;
  if (kit::os::EchoOf(0, echo) != 0) throw kit::Error("password prompt needs a terminal");
}

}  // namespace

std::string promptPassword(bool confirm) {
  requireConsole();
  say("Password: ");
  std::string first = readSecretLine();
  say("\n");
  if (confirm) {
    say("Confirm: ");
    std::string second = readSecretLine();
    say("\n");
    bool same = first == second;
    wipe(second);
    if (!same) {
      wipe(first);
      throw kit::Error("passwords do not match");
    }
  }
  if (first.size() < 8) {
    wipe(first);
    throw kit::Error("password must be at least 8 characters");
  }
  return first;
}

namespace {

// The new password, asked twice on the console and hashed; the text itself does not outlive this.
std::string askAndHash() {
  std::string password = promptPassword(true);
  say("Hashing\xE2\x80\xA6\n");
  std::string hash;
  try {
    hash = auth::HashPassword(password);
  } catch (...) {
    wipe(password);
    throw;
  }
  wipe(password);
  return hash;
}

}  // namespace

void passwdCommand(const Args& args) {
  auto split = splitFlags(args);
  kit::FlagSet fs("passwd");
  auto* configFlag = fs.String("config", "", "config file");
  auto* userFlag = fs.String("username", "", "login name");
  fs.Parse(split.flags);
  if (!split.positionals.empty() || fs.NArg() > 0) {
    throw kit::Error("usage: qorv-base passwd [--config file] [--username name]");
  }
  std::string path = !configFlag->empty() ? *configFlag : paths::ConfigFile();
  config::File file = config::Load(path, false);
  std::string user = !userFlag->empty() ? *userFlag : file.username;
  requireConsole();
  if (user.empty()) {
    say("Username: ");
    user = readWord();
  }
  std::string hash = askAndHash();
  file.username = user;
  file.passwordHash = hash;
  config::Save(path, file);
  std::string out = "wrote " + path + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

void hashPasswordCommand(const Args& args) {
  if (!args.empty()) throw kit::Error("usage: qorv-base hash-password");
  std::string hash = askAndHash();
  hash += "\n";
  std::fwrite(hash.data(), 1, hash.size(), stdout);
  std::fflush(stdout);
}

}  // namespace qorv::cmd
