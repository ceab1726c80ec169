#include "qorv-base/internal/store/store.h"

#include <fcntl.h>

#include <cerrno>
#include <charconv>

#include "packages/kit/fd.h"
#include "packages/kit/files.h"
#include "packages/kit/format.h"
#include "packages/kit/os/fs.h"
#include "packages/kit/task.h"

namespace qorv::store {

// The zero time is kit's stand-in for January 1 of year 1, so it prints in JSON the way it is
// stored, and an instant like the Unix epoch keeps its own text.
Time ZeroTime() { return kit::ZeroTime(); }

std::string stamp(Time t) { return kit::FormatTime(t); }

Time parseTime(std::string_view text) {
  try {
    return kit::ParseTime(text);
  } catch (const std::exception&) {
    return ZeroTime();
  }
}

std::string formatID(std::string_view prefix, int64_t n) {
  return std::string(prefix) + std::to_string(n);
}

std::optional<int64_t> parseID(std::string_view prefix, std::string_view id) {
  if (id.substr(0, prefix.size()) != prefix) return std::nullopt;
  auto rest = id.substr(prefix.size());
  // A signed decimal: an optional sign, then digits only.
  auto digits = rest;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  int64_t n = 0;
  auto first = rest.data() + (rest[0] == '+' ? 1 : 0);
  auto [p, ec] = std::from_chars(first, rest.data() + rest.size(), n);
  if (ec != std::errc() || p != rest.data() + rest.size()) return std::nullopt;
  return n;
}

bool crewExists(sql::Conn& q, const std::string& name) {
  auto rows = q.Query("SELECT 1 FROM crews WHERE name = ?", {name});
  return rows.Next();
}

std::unique_ptr<Store> Store::Open(const std::string& path) {
  if (path.empty()) throw kit::Error("database path is empty");
  // Missing folders are made owner-only; folders that exist are left as they are.
  kit::MkdirAll(kit::Dir(path), 0700);
  kit::Fd fd(kit::os::Open(path, O_RDWR | O_CREAT, 0600));
  if (!fd) throw kit::SysError("open", path, errno);
  fd.reset();

  std::unique_ptr<Store> s(new Store(path));
  s->db.Open(path);
  try {
    s->migrate();
  } catch (const std::exception& e) {
    auto err = kit::Wrap("migrate " + path, e);
    kit::IgnoreFailure("the migration's error is the one to report", [&] { s->db.Close(); });
    throw err;
  }
  return s;
}

void Store::migrate() {
  int version;
  {
    auto c = db.Acquire();
    auto rows = c.Query("PRAGMA user_version");
    version = rows.Next() ? static_cast<int>(rows.Int(0)) : 0;
  }
  // A file at the current version or newer (written by a later build) is left as it is.
  while (version < static_cast<int>(kMigrations.size())) {
    int next = version + 1;
    auto tx = db.BeginImmediate();
    try {
      tx.conn().ExecScript(kMigrations[version]);
    } catch (const std::exception& e) {
      throw kit::Wrap("migration " + std::to_string(next), e);
    }
    // A pragma takes no parameters; the number is ours, never input.
    tx.conn().ExecScript("PRAGMA user_version = " + std::to_string(next));
    tx.Commit();
    version = next;
  }
}

void Store::Close() {
  std::lock_guard lock(mu);
  if (!db.IsOpen()) return;
  try {
    auto c = db.Acquire();
    c.ExecScript("PRAGMA wal_checkpoint(TRUNCATE)");
  } catch (...) {
    // The checkpoint is a courtesy; closing still writes everything back.
  }
  db.Close();
}

Store::~Store() {
  kit::IgnoreFailure("a destructor has no one to tell", [&] { Close(); });
}

}  // namespace qorv::store
