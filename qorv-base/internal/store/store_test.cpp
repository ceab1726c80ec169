#include "qorv-base/internal/store/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <tuple>

#include "qorv-base/internal/store/testdb.h"

namespace qorv::store {
namespace {

using testing::ErrorOf;
using testing::StoreTest;
using testing::T0;
using testing::TempDir;

// Raw access to a file, for building old files and looking at what Open left.
struct Raw {
  explicit Raw(const std::string& path) {
    std::ofstream(path, std::ios::app).close();
    db.Open(path);
  }
  int version() {
    auto c = db.Acquire();
    auto r = c.Query("PRAGMA user_version");
    r.Next();
    return static_cast<int>(r.Int(0));
  }
  void applyUpTo(int n) {
    auto c = db.Acquire();
    for (int i = 0; i < n; i++) c.ExecScript(kMigrations[i]);
    c.ExecScript("PRAGMA user_version = " + std::to_string(n));
  }
  std::vector<std::string> columns(const std::string& table) {
    auto c = db.Acquire();
    auto r = c.Query("SELECT name FROM pragma_table_info(?)", {table});
    std::vector<std::string> out;
    while (r.Next()) out.push_back(r.Text(0));
    return out;
  }
  // name, declared type, not null, default, position in the key
  using Column = std::tuple<std::string, std::string, bool, std::string, int>;
  std::vector<Column> columnInfo(const std::string& table) {
    auto c = db.Acquire();
    auto r = c.Query("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?)",
                     {table});
    std::vector<Column> out;
    while (r.Next()) {
      out.emplace_back(r.Text(0), r.Text(1), r.Int(2) != 0, r.Text(3),
                       static_cast<int>(r.Int(4)));
    }
    return out;
  }
  std::string schema() {
    auto c = db.Acquire();
    auto r = c.Query("SELECT type || ' ' || name || ' ' || ifnull(sql, '') FROM sqlite_master "
                     "ORDER BY type, name");
    std::string out;
    while (r.Next()) out += r.Text(0) + "\n";
    return out;
  }
  std::string sqlOf(const std::string& name) {
    auto c = db.Acquire();
    auto r = c.Query("SELECT ifnull(sql, '') FROM sqlite_master WHERE name = ?", {name});
    return r.Next() ? r.Text(0) : "";
  }
  sql::Db db;
};

TEST(Open, CreatesOwnerOnlyFolderAndFile) {
  TempDir dir;
  auto folder = dir / "a" / "b";
  auto path = (folder / "qorv-base.db").string();
  auto s = Store::Open(path);
  EXPECT_EQ(s->Path(), path);
  struct stat st;
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dir / "a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  s->Close();

  Raw raw(path);
  EXPECT_EQ(raw.version(), kSchemaVersion);
}

TEST(Open, EmptyPathFailsBeforeTouchingTheDisk) {
  EXPECT_EQ(ErrorOf([] { Store::Open(""); }), "database path is empty");
}

TEST(Open, UnopenableFileIsReportedWithItsPath) {
  TempDir dir;
  auto path = (dir / "qorv-base.db").string();
  std::filesystem::create_directory(path);  // a folder where the file should be
  auto err = ErrorOf([&] { Store::Open(path); });
  EXPECT_EQ(err.rfind("open " + path + ": ", 0), 0u) << err;
}

TEST(Open, FolderThatCannotBeMadeIsReported) {
  TempDir dir;
  auto blocker = dir / "file";
  std::ofstream(blocker).close();
  auto path = (blocker / "db" / "qorv-base.db").string();
  EXPECT_EQ(ErrorOf([&] { Store::Open(path); }),
            "mkdir " + blocker.string() + ": not a directory");
}

TEST(Open, SecondOpenAppliesNothing) {
  TempDir dir;
  auto path = (dir / "qorv-base.db").string();
  Store::Open(path)->Close();
  std::string before;
  {
    Raw raw(path);
    before = raw.schema();
  }
  auto s = Store::Open(path);
  s->Close();
  Raw raw(path);
  EXPECT_EQ(raw.schema(), before);
  EXPECT_EQ(raw.version(), kSchemaVersion);
}

TEST(Open, FileIsInWalMode) {
  TempDir dir;
  auto path = (dir / "qorv-base.db").string();
  Store::Open(path)->Close();
  // Bytes 18 and 19 of the header are the read and write versions: 2 for a WAL file.
  std::ifstream f(path, std::ios::binary);
  char header[20];
  ASSERT_TRUE(f.read(header, sizeof header));
  EXPECT_EQ(header[18], 2);
  EXPECT_EQ(header[19], 2);
}

// The whole schema, table by table, as the migrations leave it.
TEST(Open, SchemaOfAFreshFile) {
  TempDir dir;
  auto path = (dir / "qorv-base.db").string();
  Store::Open(path)->Close();
  Raw raw(path);
  using C = Raw::Column;
  std::map<std::string, std::vector<C>> want = {
      {"crews", {C{"name", "TEXT", true, "", 1}, C{"cwd", "TEXT", true, "", 0},
                 C{"created_at", "TEXT", true, "", 0}}},
      {"agents",
       {C{"crew", "TEXT", true, "", 1}, C{"name", "TEXT", true, "", 2},
        C{"display_name", "TEXT", true, "''", 0}, C{"role", "TEXT", true, "''", 0},
        C{"image", "TEXT", true, "", 0}, C{"instructions", "TEXT", true, "''", 0},
        C{"model", "TEXT", true, "''", 0}, C{"effort", "TEXT", true, "''", 0},
        C{"heavy_model", "TEXT", true, "''", 0}, C{"heavy_effort", "TEXT", true, "''", 0},
        C{"escalate", "INTEGER", true, "0", 0}, C{"connectors", "TEXT", true, "''", 0},
        C{"instance", "TEXT", true, "", 0}, C{"created_at", "TEXT", true, "", 0},
        C{"archived_at", "TEXT", false, "", 0}, C{"purge_at", "TEXT", false, "", 0},
        C{"cwd", "TEXT", true, "''", 0}, C{"status", "TEXT", true, "''", 0},
        C{"status_at", "TEXT", false, "", 0}}},
      {"facts",
       {C{"id", "INTEGER", false, "", 1}, C{"crew", "TEXT", true, "", 0},
        C{"agent", "TEXT", true, "", 0}, C{"key", "TEXT", true, "", 0},
        C{"type", "TEXT", true, "", 0}, C{"text", "TEXT", true, "", 0},
        C{"since", "TEXT", true, "", 0}, C{"until", "TEXT", false, "", 0}}},
      {"messages",
       {C{"id", "INTEGER", false, "", 1}, C{"crew", "TEXT", true, "", 0},
        C{"sender", "TEXT", true, "", 0}, C{"recipient", "TEXT", true, "", 0},
        C{"body", "TEXT", true, "", 0}, C{"created_at", "TEXT", true, "", 0},
        C{"delivered_at", "TEXT", false, "", 0}, C{"taken_back", "INTEGER", true, "0", 0}}},
      {"notes",
       {C{"crew", "TEXT", true, "", 1}, C{"key", "TEXT", true, "", 2},
        C{"revision", "INTEGER", true, "", 3}, C{"body", "TEXT", true, "", 0},
        C{"updated_by", "TEXT", true, "", 0}, C{"updated_at", "TEXT", true, "", 0}}},
      {"outbound",
       {C{"id", "INTEGER", false, "", 1}, C{"crew", "TEXT", true, "", 0},
        C{"agent", "TEXT", true, "", 0}, C{"to_addr", "TEXT", true, "", 0},
        C{"cc", "TEXT", true, "''", 0}, C{"subject", "TEXT", true, "", 0},
        C{"body", "TEXT", true, "", 0}, C{"status", "TEXT", true, "", 0},
        C{"gmail_id", "TEXT", true, "''", 0}, C{"created_at", "TEXT", true, "", 0}}},
      {"sessions",
       {C{"id", "INTEGER", false, "", 1}, C{"crew", "TEXT", true, "", 0},
        C{"agent", "TEXT", true, "", 0}, C{"ended_at", "TEXT", true, "", 0},
        C{"lines", "INTEGER", true, "", 0}}},
      {"session_lines",
       {C{"session", "INTEGER", true, "", 1}, C{"seq", "INTEGER", true, "", 2},
        C{"kind", "TEXT", true, "", 0}, C{"sender", "TEXT", true, "''", 0},
        C{"recipient", "TEXT", true, "''", 0}, C{"body", "TEXT", true, "", 0},
        C{"at", "TEXT", false, "", 0}}},
      {"slack_workspaces",
       {C{"id", "TEXT", true, "", 1}, C{"name", "TEXT", true, "", 0},
        C{"domain", "TEXT", true, "''", 0}, C{"bot_user", "TEXT", true, "''", 0},
        C{"bot_id", "TEXT", true, "''", 0}, C{"bot_token", "TEXT", true, "", 0},
        C{"app_token", "TEXT", true, "", 0}, C{"created_at", "TEXT", true, "", 0}}},
      {"slack_listeners",
       {C{"id", "INTEGER", false, "", 1}, C{"crew", "TEXT", true, "", 0},
        C{"agent", "TEXT", true, "", 0}, C{"workspace", "TEXT", true, "", 0},
        C{"channel", "TEXT", true, "", 0}, C{"channel_name", "TEXT", true, "''", 0},
        C{"rule", "TEXT", true, "", 0}, C{"pattern", "TEXT", true, "''", 0},
        C{"mentions_only", "INTEGER", true, "0", 0}, C{"include_bots", "INTEGER", true, "0", 0},
        C{"threads", "INTEGER", true, "1", 0}, C{"created_by", "TEXT", true, "", 0},
        C{"created_at", "TEXT", true, "", 0}, C{"mode", "TEXT", true, "''", 0}}},
      {"slack_hub",
       {C{"id", "INTEGER", false, "", 1}, C{"url", "TEXT", true, "", 0},
        C{"key", "TEXT", true, "", 0}, C{"updated_at", "TEXT", true, "", 0}}},
      {"web_sessions",
       {C{"id", "TEXT", true, "", 1}, C{"username", "TEXT", true, "", 0},
        C{"csrf", "TEXT", true, "", 0}, C{"secret", "TEXT", true, "", 0},
        C{"expires_at", "TEXT", true, "", 0}}},
      {"drafts",
       {C{"crew", "TEXT", true, "", 1}, C{"agent", "TEXT", true, "", 2},
        C{"text", "TEXT", true, "", 0}, C{"updated_at", "TEXT", true, "", 0}}},
      {"wakes",
       {C{"crew", "TEXT", true, "", 1}, C{"wake", "TEXT", true, "", 2},
        C{"agent", "TEXT", true, "", 0}, C{"since", "INTEGER", true, "", 0},
        C{"messages", "TEXT", true, "", 0},
        C{"reply", "INTEGER", true, "", 0}, C{"created_at", "TEXT", true, "", 0}}},
  };
  for (const auto& [table, cols] : want) EXPECT_EQ(raw.columnInfo(table), cols) << table;

  // Numbers are never handed out twice.
  for (auto table : {"facts", "messages", "outbound", "sessions", "slack_listeners"}) {
    EXPECT_NE(raw.sqlOf(table).find("AUTOINCREMENT"), std::string::npos) << table;
  }
  for (auto index : {"facts_agent", "messages_crew", "messages_pending", "outbound_status",
                     "sessions_agent", "slack_listeners_channel"}) {
    EXPECT_NE(raw.sqlOf(index), "") << index;
  }
  EXPECT_NE(raw.sqlOf("messages_pending").find("WHERE delivered_at IS NULL"), std::string::npos);
}

// A file stopped at each earlier version gets exactly the later migrations, keeping its rows.
TEST(Open, MigratesForwardFromEveryEarlierVersion) {
  for (int from = 0; from < kSchemaVersion; from++) {
    SCOPED_TRACE("from version " + std::to_string(from));
    TempDir dir;
    auto path = (dir / "qorv-base.db").string();
    {
      Raw raw(path);
      raw.applyUpTo(from);
      if (from >= 1) {
        auto c = raw.db.Acquire();
        c.Exec("INSERT INTO crews (name, cwd, created_at) VALUES ('main', '/w', ?)",
               {stamp(T0())});
        c.Exec("INSERT INTO agents (crew, name, image, instance, created_at) "
               "VALUES ('main', 'core', 'claude', 'qorv_main_core', ?)",
               {stamp(T0())});
      }
    }
    auto s = Store::Open(path);
    if (from >= 1) {
      auto crew = s->Crew("main");
      ASSERT_TRUE(crew);
      ASSERT_EQ(crew->agents.count("core"), 1u);
      EXPECT_EQ(crew->agents["core"].cwd, "");
      EXPECT_EQ(crew->agents["core"].instance, "qorv_main_core");
    }
    s->Close();

    Raw raw(path);
    EXPECT_EQ(raw.version(), kSchemaVersion);
    auto agents = raw.columns("agents");
    ASSERT_GE(agents.size(), 3u);
    EXPECT_EQ(std::vector(agents.end() - 3, agents.end()),
              (std::vector<std::string>{"cwd", "status", "status_at"}));
    EXPECT_EQ(raw.columns("slack_listeners").back(), "mode");
    EXPECT_NE(raw.sqlOf("drafts"), "");
  }
}

TEST(Open, NewerFileIsLeftUnchanged) {
  TempDir dir;
  auto path = (dir / "qorv-base.db").string();
  std::string before;
  {
    Raw raw(path);
    auto c = raw.db.Acquire();
    c.ExecScript("CREATE TABLE later (x TEXT); PRAGMA user_version = 9;");
  }
  {
    Raw raw(path);
    before = raw.schema();
  }
  auto s = Store::Open(path);
  s->Close();
  Raw raw(path);
  EXPECT_EQ(raw.version(), 9);
  EXPECT_EQ(raw.schema(), before);
}

TEST(Open, FailedMigrationLeavesTheVersionBeforeIt) {
  TempDir dir;
  auto path = (dir / "qorv-base.db").string();
  {
    Raw raw(path);
    raw.applyUpTo(3);
    auto c = raw.db.Acquire();
    // Something in the way of migration 4's first table.
    c.ExecScript("CREATE TABLE slack_workspaces (x TEXT);");
  }
  auto err = ErrorOf([&] { Store::Open(path); });
  EXPECT_EQ(err, "migrate " + path + ": migration 4: table slack_workspaces already exists");
  Raw raw(path);
  EXPECT_EQ(raw.version(), 3);
  EXPECT_EQ(raw.sqlOf("slack_hub"), "");
  EXPECT_EQ(raw.sqlOf("web_sessions"), "");
}

TEST(Close, CheckpointsTheJournal) {
  TempDir dir;
  auto path = (dir / "qorv-base.db").string();
  auto s = Store::Open(path);
  s->PutCrew({.name = "main", .cwd = "/w", .createdAt = T0()});
  s->Close();
  std::error_code ec;
  auto size = std::filesystem::file_size(path + "-wal", ec);
  EXPECT_TRUE(ec || size == 0) << size;
  // Everything is in the main file.
  auto again = Store::Open(path);
  EXPECT_TRUE(again->Crew("main"));
}

TEST(Times, StoredForm) {
  using namespace std::chrono;
  struct Case {
    Time t;
    std::string text;
  } cases[] = {
      {T0(5), "2026-03-01T09:00:05Z"},
      {T0(5) + milliseconds(500), "2026-03-01T09:00:05.5Z"},
      {T0(5) + milliseconds(250), "2026-03-01T09:00:05.25Z"},
      {T0(5) + nanoseconds(1), "2026-03-01T09:00:05.000000001Z"},
      // The Unix epoch is an instant like any other, not the zero time.
      {Time{}, "1970-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stamp(c.t), c.text);
    EXPECT_EQ(parseTime(c.text), c.t) << c.text;
  }
  // Any zone reads back as the same instant.
  EXPECT_EQ(parseTime("2026-03-01T18:00:05+09:00"), T0(5));
}

TEST(Times, UnparsableReadsAsTheZeroTime) {
  for (auto text : {"", "yesterday", "2026-03-01 09:00:05"}) {
    EXPECT_EQ(parseTime(text), ZeroTime()) << text;
  }
  EXPECT_EQ(stamp(ZeroTime()), "0001-01-01T00:00:00Z");
  EXPECT_EQ(parseTime(stamp(ZeroTime())), ZeroTime());
  // The same zero time kit and the records' JSON forms know.
  EXPECT_TRUE(kit::IsZeroTime(parseTime("yesterday")));
  EXPECT_TRUE(kit::IsZeroTime(Message{}.createdAt));
}

TEST(Identifiers, Forms) {
  struct Case {
    std::string id;
    std::optional<int64_t> n;
  } cases[] = {
      {"msg-1", 1},          {"msg-42", 42},  {"msg-007", 7},      {"msg--3", -3},
      {"msg-", std::nullopt}, {"42", std::nullopt}, {"Msg-1", std::nullopt},
      {"msg-1a", std::nullopt}, {"msg- 1", std::nullopt},
      {"msg-99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseID("msg-", c.id), c.n) << c.id;
  EXPECT_EQ(formatID("mail-", 12), "mail-12");
}

}  // namespace
}  // namespace qorv::store
