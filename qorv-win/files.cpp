#include "qorv-win/files.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "packages/kit/error.h"

#ifdef _WIN32
#include "qorv-win/acl.h"
#else
#include <fcntl.h>

#include "packages/kit/fd.h"
#include "packages/kit/files.h"
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qorvwin {

namespace fs = std::filesystem;

fs::path fsPath(std::string_view utf8) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string fsString(const fs::path& p) {
  auto u = p.u8string();
  return std::string(reinterpret_cast<const char*>(u.data()), u.size());
}

void throwFS(const std::string& op, const std::string& path, const std::error_code& ec) {
#ifdef _WIN32
  throw kit::Error(op + " " + path + ": " + ec.message(),
                   ec == std::errc::no_such_file_or_directory ? kit::ErrorKind::NotFound : kit::ErrorKind::None);
#else
  throw kit::SysError(op, path, ec.value());
#endif
}

void makeDirs(const std::string& path, unsigned mode) {
#ifdef _WIN32
  std::error_code ec;
  bool existed = fs::is_directory(fsPath(path), ec);
  fs::create_directories(fsPath(path), ec);
  if (ec) throwFS("mkdir", path, ec);
  if (!existed && (mode & 077) == 0) win32::ownerOnly(fsPath(path).wstring());
#else
  // Each missing parent gets mode, as a mkdir -p with that mode would.
  std::error_code ec;
  auto p = fs::path(path);
  if (fs::is_directory(p, ec)) return;
  auto parent = p.parent_path();
  if (!parent.empty() && parent != p) makeDirs(parent.string(), mode);
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) throw kit::SysError("mkdir", path, errno);
  if (!fs::is_directory(p, ec)) throw kit::SysError("mkdir", path, ENOTDIR);
#endif
}

#ifdef _WIN32
namespace {
enum class Way { truncate, append, create };

void writeWith(const std::string& path, std::string_view data, unsigned mode, Way way) {
  bool existed = fileExists(path);
  if (way == Way::create && existed) throwFS("open", path, std::make_error_code(std::errc::file_exists));
  std::ofstream f(fsPath(path), std::ios::binary | (way == Way::append ? std::ios::app : std::ios::trunc));
  if (!f) throwFS("open", path, std::make_error_code(std::errc::permission_denied));
  f.write(data.data(), static_cast<std::streamsize>(data.size()));
  f.close();
  if (!f) throwFS("write", path, std::make_error_code(std::errc::io_error));
  if (!existed && (mode & 077) == 0) win32::ownerOnly(fsPath(path).wstring());
}
}  // namespace

void writeFile(const std::string& path, std::string_view data, unsigned mode) { writeWith(path, data, mode, Way::truncate); }
void writeNewFile(const std::string& path, std::string_view data, unsigned mode) { writeWith(path, data, mode, Way::create); }
void appendFile(const std::string& path, std::string_view data, unsigned mode) { writeWith(path, data, mode, Way::append); }
#else
void writeFile(const std::string& path, std::string_view data, unsigned mode) {
  kit::WriteFileAtomic(path, data, mode, 0755);
}
void writeNewFile(const std::string& path, std::string_view data, unsigned mode) {
  kit::WriteFileExclusive(path, data, mode);
}
void appendFile(const std::string& path, std::string_view data, unsigned mode) {
  kit::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, mode));
  if (!fd) throw kit::SysError("open", path, errno);
  kit::WriteAll(fd.get(), data, path);
  if (int err = fd.Close()) throw kit::SysError("close", path, err);
}
#endif

std::string readFile(const std::string& path) {
  std::ifstream f(fsPath(path), std::ios::binary);
  if (!f) {
    std::error_code ec;
    bool exists = fs::exists(fsPath(path), ec);
    throwFS("open", path, exists ? std::make_error_code(std::errc::permission_denied)
                                 : std::make_error_code(std::errc::no_such_file_or_directory));
  }
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool fileExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fsPath(path), ec);
}

void removeQuietly(const std::string& path) {
  std::error_code ec;
  fs::remove(fsPath(path), ec);
}

void removeTree(const std::string& path) {
  std::error_code ec;
  fs::remove_all(fsPath(path), ec);
}

int64_t fileSize(const std::string& path) {
  std::error_code ec;
  auto n = fs::file_size(fsPath(path), ec);
  return ec ? -1 : static_cast<int64_t>(n);
}

}  // namespace qorvwin
