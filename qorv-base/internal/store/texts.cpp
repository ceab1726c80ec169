// The schema, one text per migration. A released migration never changes: a file records how
// many of them it has had (its user_version), and a new schema change is a new entry.
#include "qorv-base/internal/store/store.h"

namespace qorv::store {

const std::vector<std::string> kMigrations = {
    // 1: crews, bots, facts, messages, notes, outbound mail.
    R"sql(
CREATE TABLE crews (
  name TEXT NOT NULL PRIMARY KEY,
  cwd TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE TABLE agents (
  crew TEXT NOT NULL REFERENCES crews(name) ON DELETE CASCADE,
  name TEXT NOT NULL,
  display_name TEXT NOT NULL DEFAULT '',
  role TEXT NOT NULL DEFAULT '',
  image TEXT NOT NULL,
  instructions TEXT NOT NULL DEFAULT '',
  model TEXT NOT NULL DEFAULT '',
  effort TEXT NOT NULL DEFAULT '',
  heavy_model TEXT NOT NULL DEFAULT '',
  heavy_effort TEXT NOT NULL DEFAULT '',
  escalate INTEGER NOT NULL DEFAULT 0,
  connectors TEXT NOT NULL DEFAULT '',
  instance TEXT NOT NULL,
  created_at TEXT NOT NULL,
  archived_at TEXT,
  purge_at TEXT,
  PRIMARY KEY (crew, name)
);
CREATE TABLE facts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  crew TEXT NOT NULL,
  agent TEXT NOT NULL,
  key TEXT NOT NULL,
  type TEXT NOT NULL,
  text TEXT NOT NULL,
  since TEXT NOT NULL,
  until TEXT,
  FOREIGN KEY (crew, agent) REFERENCES agents(crew, name) ON DELETE CASCADE
);
CREATE INDEX facts_agent ON facts(crew, agent);
CREATE TABLE messages (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  crew TEXT NOT NULL REFERENCES crews(name) ON DELETE CASCADE,
  sender TEXT NOT NULL,
  recipient TEXT NOT NULL,
  body TEXT NOT NULL,
  created_at TEXT NOT NULL,
  delivered_at TEXT
);
CREATE INDEX messages_crew ON messages(crew, id);
CREATE INDEX messages_pending ON messages(crew, recipient) WHERE delivered_at IS NULL;
CREATE TABLE notes (
  crew TEXT NOT NULL REFERENCES crews(name) ON DELETE CASCADE,
  key TEXT NOT NULL,
  revision INTEGER NOT NULL,
  body TEXT NOT NULL,
  updated_by TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  PRIMARY KEY (crew, key, revision)
);
CREATE TABLE outbound (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  crew TEXT NOT NULL,
  agent TEXT NOT NULL,
  to_addr TEXT NOT NULL,
  cc TEXT NOT NULL DEFAULT '',
  subject TEXT NOT NULL,
  body TEXT NOT NULL,
  status TEXT NOT NULL,
  gmail_id TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL
);
CREATE INDEX outbound_status ON outbound(status);
)sql",
    // 2: a bot's own folder and status line.
    R"sql(
ALTER TABLE agents ADD COLUMN cwd TEXT NOT NULL DEFAULT '';
ALTER TABLE agents ADD COLUMN status TEXT NOT NULL DEFAULT '';
ALTER TABLE agents ADD COLUMN status_at TEXT;
)sql",
    // 3: saved sessions and their lines.
    R"sql(
CREATE TABLE sessions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  crew TEXT NOT NULL REFERENCES crews(name) ON DELETE CASCADE,
  agent TEXT NOT NULL,
  ended_at TEXT NOT NULL,
  lines INTEGER NOT NULL
);
CREATE INDEX sessions_agent ON sessions(crew, agent, id);
CREATE TABLE session_lines (
  session INTEGER NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  seq INTEGER NOT NULL,
  kind TEXT NOT NULL,
  sender TEXT NOT NULL DEFAULT '',
  recipient TEXT NOT NULL DEFAULT '',
  body TEXT NOT NULL,
  at TEXT,
  PRIMARY KEY (session, seq)
);
)sql",
    // 4: Slack workspaces, listeners and the hub's relay.
    R"sql(
CREATE TABLE slack_workspaces (
  id TEXT NOT NULL PRIMARY KEY,
  name TEXT NOT NULL,
  domain TEXT NOT NULL DEFAULT '',
  bot_user TEXT NOT NULL DEFAULT '',
  bot_id TEXT NOT NULL DEFAULT '',
  bot_token TEXT NOT NULL,
  app_token TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE TABLE slack_listeners (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  crew TEXT NOT NULL REFERENCES crews(name) ON DELETE CASCADE,
  agent TEXT NOT NULL,
  workspace TEXT NOT NULL REFERENCES slack_workspaces(id) ON DELETE CASCADE,
  channel TEXT NOT NULL,
  channel_name TEXT NOT NULL DEFAULT '',
  rule TEXT NOT NULL,
  pattern TEXT NOT NULL DEFAULT '',
  mentions_only INTEGER NOT NULL DEFAULT 0,
  include_bots INTEGER NOT NULL DEFAULT 0,
  threads INTEGER NOT NULL DEFAULT 1,
  created_by TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE INDEX slack_listeners_channel ON slack_listeners(workspace, channel);
CREATE TABLE slack_hub (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  url TEXT NOT NULL,
  key TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
)sql",
    // 5: a listener's mode.
    R"sql(
ALTER TABLE slack_listeners ADD COLUMN mode TEXT NOT NULL DEFAULT '';
)sql",
    // 6: web sign-in sessions.
    R"sql(
CREATE TABLE web_sessions (
  id TEXT NOT NULL PRIMARY KEY,
  username TEXT NOT NULL,
  csrf TEXT NOT NULL,
  secret TEXT NOT NULL,
  expires_at TEXT NOT NULL
);
)sql",
    // 7: the operator's unsent drafts.
    R"sql(
CREATE TABLE drafts (
  crew TEXT NOT NULL REFERENCES crews(name) ON DELETE CASCADE,
  agent TEXT NOT NULL,
  text TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  PRIMARY KEY (crew, agent)
);
)sql",
    // 8: the wakes whose turns are not settled yet, and the messages taken back once.
    R"sql(
CREATE TABLE wakes (
  crew TEXT NOT NULL REFERENCES crews(name) ON DELETE CASCADE,
  wake TEXT NOT NULL,
  agent TEXT NOT NULL,
  since INTEGER NOT NULL,
  messages TEXT NOT NULL,
  reply INTEGER NOT NULL,
  created_at TEXT NOT NULL,
  PRIMARY KEY (crew, wake)
);
ALTER TABLE messages ADD COLUMN taken_back INTEGER NOT NULL DEFAULT 0;
)sql",
};

}  // namespace qorv::store
