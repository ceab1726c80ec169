#include "qorv-base/internal/store/sqlite.h"

namespace qorv::store::sql {

namespace {

[[noreturn]] void throwFrom(sqlite3* h, int rc) {
  if (h) throw Error(sqlite3_errmsg(h), sqlite3_extended_errcode(h));
  throw Error(sqlite3_errstr(rc), rc);
}

}  // namespace

// Rows

Rows::Rows(Rows&& o) noexcept : conn_(o.conn_), stmt_(o.stmt_), slot_(o.slot_) {
  o.stmt_ = nullptr;
}

Rows::~Rows() {
  if (stmt_) conn_->release(stmt_, slot_);
}

bool Rows::Next() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  conn_->fail(rc);
}

bool Rows::IsNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

std::string Rows::Text(int col) const {
  auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  if (!p) return {};
  return std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
}

int64_t Rows::Int(int col) const { return sqlite3_column_int64(stmt_, col); }

std::optional<std::string> Rows::OptText(int col) const {
  if (IsNull(col)) return std::nullopt;
  auto s = Text(col);
  if (s.empty()) return std::nullopt;
  return s;
}

// Conn

void Conn::fail(int rc) const { throwFrom(db_->h_, rc); }

sqlite3_stmt* Conn::prepare(std::string_view sql, std::initializer_list<Param> params,
                            void*& slot) {
  if (!db_->h_) throw Error("sql: database is closed", SQLITE_MISUSE);
  sqlite3_stmt* s = nullptr;
  slot = nullptr;
  auto it = db_->cache_.find(sql);
  if (it != db_->cache_.end() && !it->second.busy) {
    s = it->second.stmt;
    it->second.busy = true;
    slot = &it->second;
  } else {
    int rc = sqlite3_prepare_v2(db_->h_, sql.data(), static_cast<int>(sql.size()), &s, nullptr);
    if (rc != SQLITE_OK) fail(rc);
    if (it == db_->cache_.end()) {
      // Map nodes stay put, so the slot's address is stable.
      slot = &db_->cache_.emplace(std::string(sql), Db::Cached{s, true}).first->second;
    }
  }
  if (static_cast<int>(params.size()) != sqlite3_bind_parameter_count(s)) {
    release(s, slot);
    throw Error("sql: expected " + std::to_string(sqlite3_bind_parameter_count(s)) +
                    " arguments, got " + std::to_string(params.size()),
                SQLITE_RANGE);
  }
  int i = 1;
  for (const auto& p : params) {
    int rc = SQLITE_OK;
    switch (p.kind_) {
      case Param::kNull:
        rc = sqlite3_bind_null(s, i);
        break;
      case Param::kInt:
        rc = sqlite3_bind_int64(s, i, p.int_);
        break;
      case Param::kText:
        rc = sqlite3_bind_text64(s, i, p.text_.data(), p.text_.size(), SQLITE_TRANSIENT,
                                 SQLITE_UTF8);
        break;
    }
    if (rc != SQLITE_OK) {
      release(s, slot);
      fail(rc);
    }
    i++;
  }
  return s;
}

void Conn::release(sqlite3_stmt* s, void* slot) {
  if (!slot) {
    sqlite3_finalize(s);
    return;
  }
  sqlite3_reset(s);
  sqlite3_clear_bindings(s);
  static_cast<Db::Cached*>(slot)->busy = false;
}

int64_t Conn::Exec(std::string_view sql, std::initializer_list<Param> params) {
  void* slot;
  sqlite3_stmt* s = prepare(sql, params, slot);
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) {
    // The message belongs to the step; read it before the reset can replace it.
    Error e(sqlite3_errmsg(db_->h_), sqlite3_extended_errcode(db_->h_));
    release(s, slot);
    throw e;
  }
  release(s, slot);
  return sqlite3_changes64(db_->h_);
}

void Conn::ExecScript(const std::string& sql) {
  if (!db_->h_) throw Error("sql: database is closed", SQLITE_MISUSE);
  char* msg = nullptr;
  int rc = sqlite3_exec(db_->h_, sql.c_str(), nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    std::string text = msg ? msg : sqlite3_errstr(rc);
    sqlite3_free(msg);
    throw Error(text, rc);
  }
}

Rows Conn::Query(std::string_view sql, std::initializer_list<Param> params) {
  void* slot;
  sqlite3_stmt* s = prepare(sql, params, slot);
  return Rows(*this, s, slot);
}

int64_t Conn::LastInsertId() const { return sqlite3_last_insert_rowid(db_->h_); }

// Tx

Tx::Tx(Conn conn) : conn_(std::move(conn)) { conn_.Exec("BEGIN IMMEDIATE"); }

Tx::~Tx() {
  if (done_) return;
  try {
    conn_.Exec("ROLLBACK");
  } catch (...) {
    // A failed statement may already have ended the transaction.
  }
}

void Tx::Commit() {
  conn_.Exec("COMMIT");
  done_ = true;
}

// Db

Db::~Db() {
  if (h_) {
    finalizeAll();
    sqlite3_close_v2(h_);
  }
}

void Db::Open(const std::string& path) {
  sqlite3* h = nullptr;
  // One connection and our own lock around it, so SQLite's own mutexes are not needed.
  int rc = sqlite3_open_v2(path.c_str(), &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    std::string text = h ? sqlite3_errmsg(h) : sqlite3_errstr(rc);
    sqlite3_close_v2(h);
    throw Error(text, rc);
  }
  sqlite3_extended_result_codes(h, 1);
  h_ = h;
  try {
    sqlite3_busy_timeout(h_, 5000);
    auto c = Acquire();
    c.ExecScript(
        "PRAGMA journal_mode = WAL; PRAGMA foreign_keys = 1; PRAGMA synchronous = NORMAL;");
  } catch (...) {
    finalizeAll();
    sqlite3_close_v2(h_);
    h_ = nullptr;
    throw;
  }
}

Conn Db::Acquire() { return Conn(*this, std::unique_lock(mu_)); }

void Db::finalizeAll() {
  for (auto& [_, c] : cache_) sqlite3_finalize(c.stmt);
  cache_.clear();
}

void Db::Close() {
  std::lock_guard lock(mu_);
  if (!h_) return;
  finalizeAll();
  int rc = sqlite3_close(h_);
  if (rc != SQLITE_OK) {
    std::string text = sqlite3_errmsg(h_);
    sqlite3_close_v2(h_);
    h_ = nullptr;
    throw Error(text, rc);
  }
  h_ = nullptr;
}

}  // namespace qorv::store::sql
