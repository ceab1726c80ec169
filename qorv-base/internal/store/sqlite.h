#pragma once
// The store's own thin layer over SQLite: one connection, statements with bound parameters
// only, immediate transactions. Nothing outside the store uses it.
#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "packages/kit/error.h"

namespace qorv::store::sql {

// Thrown for every failure SQLite reports; the text is SQLite's own.
class Error : public kit::Error {
 public:
  Error(const std::string& message, int code) : kit::Error(message), code_(code) {}
  // SQLite's extended result code.
  int sqliteCode() const noexcept { return code_; }

 private:
  int code_;
};

class Db;
class Conn;

// A prepared statement with its parameters bound; its rows are read with Next.
class Rows {
 public:
  Rows(Rows&& o) noexcept;
  Rows(const Rows&) = delete;
  Rows& operator=(const Rows&) = delete;
  Rows& operator=(Rows&&) = delete;
  ~Rows();

  // Steps to the next row; false at the end.
  bool Next();
  bool IsNull(int col) const;
  std::string Text(int col) const;
  int64_t Int(int col) const;
  // Null or the empty text read as absent.
  std::optional<std::string> OptText(int col) const;

 private:
  friend class Conn;
  Rows(Conn& c, sqlite3_stmt* s, void* slot) : conn_(&c), stmt_(s), slot_(slot) {}
  Conn* conn_;
  sqlite3_stmt* stmt_;
  void* slot_;  // the statement's entry in the cache, or null for a one-off
};

// A parameter: texts, integers, booleans (as 1 or 0) and null.
struct Null {};
class Param {
 public:
  Param(Null) : kind_(kNull) {}
  Param(std::nullptr_t) : kind_(kNull) {}
  Param(std::string_view s) : kind_(kText), text_(s) {}
  Param(const std::string& s) : kind_(kText), text_(s) {}
  Param(const char* s) : kind_(kText), text_(s) {}
  Param(bool b) : kind_(kInt), int_(b ? 1 : 0) {}
  Param(int i) : kind_(kInt), int_(i) {}
  Param(int64_t i) : kind_(kInt), int_(i) {}
  Param(const std::optional<std::string>& s) : kind_(s ? kText : kNull) {
    if (s) text_ = *s;
  }

 private:
  friend class Conn;
  enum Kind { kNull, kText, kInt } kind_;
  std::string_view text_;
  int64_t int_ = 0;
};

// Exclusive use of the one connection for as long as it lives. Statements run only through a
// Conn, so a caller never interleaves with another caller's result set or transaction.
class Conn {
 public:
  Conn(Conn&&) noexcept = default;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Runs one statement and returns the number of rows it changed.
  int64_t Exec(std::string_view sql, std::initializer_list<Param> params = {});
  // Runs a text of several statements without parameters (a migration).
  void ExecScript(const std::string& sql);
  Rows Query(std::string_view sql, std::initializer_list<Param> params = {});
  int64_t LastInsertId() const;

 private:
  friend class Db;
  friend class Rows;
  Conn(Db& db, std::unique_lock<std::mutex> lock) : db_(&db), lock_(std::move(lock)) {}
  sqlite3_stmt* prepare(std::string_view sql, std::initializer_list<Param> params, void*& slot);
  void release(sqlite3_stmt* s, void* slot);
  [[noreturn]] void fail(int rc) const;

  Db* db_;
  std::unique_lock<std::mutex> lock_;
};

// An immediate transaction: it holds SQLite's write lock from its start and rolls back unless
// committed.
class Tx {
 public:
  explicit Tx(Conn conn);
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;
  ~Tx();
  Conn& conn() { return conn_; }
  void Commit();

 private:
  Conn conn_;
  bool done_ = false;
};

// The database handle: exactly one connection, handed to one caller at a time.
class Db {
 public:
  Db() = default;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  ~Db();

  // Opens the file (which must exist) and applies the settings every connection of the store
  // gets.
  void Open(const std::string& path);
  // Waits for the connection, without a time limit, like every other caller.
  Conn Acquire();
  Tx BeginImmediate() { return Tx(Acquire()); }
  // Closes the connection; the error of the close is thrown.
  void Close();
  bool IsOpen() const { return h_ != nullptr; }

 private:
  friend class Conn;
  friend class Rows;
  sqlite3* h_ = nullptr;
  std::mutex mu_;  // who holds the connection
  // Prepared statements by their text, reused while the connection is held.
  struct Cached {
    sqlite3_stmt* stmt;
    bool busy;
  };
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, Cached, TextHash, std::equal_to<>> cache_;
  void finalizeAll();
};

}  // namespace qorv::store::sql
