#include "qorv-base/internal/store/scan.h"

namespace qorv::store {

void Store::SaveWebSession(const WebSession& w) {
  std::lock_guard lock(mu);
  auto c = db.Acquire();
  c.Exec("INSERT OR REPLACE INTO web_sessions (id, username, csrf, secret, expires_at) "
         "VALUES (?, ?, ?, ?, ?)",
         {w.id, w.username, w.csrf, w.secret, stamp(w.expires)});
}

void Store::DeleteWebSession(const std::string& id) {
  std::lock_guard lock(mu);
  auto c = db.Acquire();
  c.Exec("DELETE FROM web_sessions WHERE id = ?", {id});
}

std::vector<WebSession> Store::WebSessions(Time now) {
  std::lock_guard lock(mu);
  auto c = db.Acquire();
  std::vector<WebSession> kept;
  std::vector<std::string> expired;
  {
    auto rows = c.Query("SELECT id, username, csrf, secret, expires_at FROM web_sessions");
    while (rows.Next()) {
      WebSession w{.id = rows.Text(0),
                   .username = rows.Text(1),
                   .csrf = rows.Text(2),
                   .secret = rows.Text(3),
                   .expires = timeAt(rows, 4)};
      if (w.expires > now) {
        kept.push_back(std::move(w));
      } else {
        expired.push_back(std::move(w.id));
      }
    }
  }
  for (const auto& id : expired) c.Exec("DELETE FROM web_sessions WHERE id = ?", {id});
  return kept;
}

}  // namespace qorv::store
