#!/usr/bin/env bash
# The sources built for both systems reach the system through kit's ports only: a POSIX-only
# header or a char-path call compiles on Linux and is wrong, or missing, on Windows (mingw's
# char-path calls take the ANSI code page, so a non-ASCII name is garbled there).
set -euo pipefail
cd "$(dirname "$0")/../.."

shared() {
  git ls-files 'packages/*.cpp' 'packages/*.h' 'qorv-base/*.cpp' 'qorv-base/*.h' 'vantrel/*.cpp' 'vantrel/*.h' \
      'qorv-desktop/*.cpp' 'qorv-desktop/*.h' |
    grep -Ev '_(posix|linux|windows|x11)(_test)?\.(cpp|h)$|/testing/|/testing\.h$|_test\.cpp$|_test\.h$|/testing_test\.h$|(^|/)bench/|/node_modules/'
}

headers='sys/stat\.h|dirent\.h|sys/file\.h|termios\.h|crypt\.h|arpa/inet\.h|netdb\.h|netinet/[a-z]+\.h|sys/socket\.h|sys/un\.h|poll\.h|sys/wait\.h|pwd\.h|sys/mman\.h|sys/ioctl\.h|sys/uio\.h'
calls='(^|[^A-Za-z0-9_])::(stat|lstat|fstat|open|mkdir|rmdir|unlink|chmod|fchmod|access|readlink|symlink|link|realpath|rename|remove|fsync|flock|pread|pwrite|fcntl|getcwd|chdir|setenv|unsetenv)\(|\b(opendir|fdopendir|mkdtemp|mkstemp|fopen|timegm|gmtime_r|localtime_r|inet_pton|inet_ntop|getenv|tcgetattr|tcsetattr|crypt_r)\(|std::(i|o)?fstream|std::filesystem|\bSIG(KILL|PIPE|HUP|USR1|USR2|CHLD|WINCH)\b|\bS_IS[A-Z]+\(|\bO_(CLOEXEC|NOFOLLOW|DIRECTORY|NONBLOCK|NOCTTY)\b'

found=0
while IFS= read -r f; do
  if out=$(grep -nE "^\s*#\s*include\s*<($headers)>" "$f"); then
    printf '%s: includes a POSIX-only header:\n%s\n' "$f" "$out"
    found=1
  fi
  # Comments may name the calls.
  if out=$(grep -nE "$calls" "$f" | grep -vE '^[0-9]+:\s*//'); then
    printf '%s: calls the system directly (use kit::os, kit::Process or kit/net):\n%s\n' "$f" "$out"
    found=1
  fi
done < <(shared)
exit $found
