#pragma once
// The base's only database. Every writing method holds the store lock for the whole call;
// readers take none. Failures are kit::Error exceptions: the store's own texts name the thing
// quoted ("crew \"x\" not found", kind NotFound or AlreadyExists), SQLite's texts pass through.
// A read that fails throws; it never answers "nothing there".
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qorv-base/internal/store/records.h"
#include "qorv-base/internal/store/sqlite.h"

namespace qorv::store {

// The schema version a current file has.
inline constexpr int kSchemaVersion = 8;

class Store {
 public:
  // Opens or creates the database (owner-only file in an owner-only folder) and brings its
  // schema up to date.
  static std::unique_ptr<Store> Open(const std::string& path);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Checkpoints the journal into the file and closes it.
  void Close();
  const std::string& Path() const { return path; }

  // Crews and bots.
  void PutCrew(const store::Crew& crew);
  std::map<std::string, store::Crew> Crews();
  // Absent when no crew has the name.
  std::optional<store::Crew> Crew(const std::string& name);
  void DeleteCrew(const std::string& name);
  void PutAgent(const std::string& crew, const Agent& agent);
  void UpdateAgent(const std::string& crew, const Agent& agent);
  void ArchiveAgent(const std::string& crew, const std::string& name, Time archivedAt,
                    Time purgeAt);
  void RestoreAgent(const std::string& crew, const std::string& name);
  void PurgeAgent(const std::string& crew, const std::string& name);

  // Facts and shared notes.
  Fact Learn(const std::string& crew, const std::string& agent, const std::string& type,
             const std::string& key, const std::string& text, Time at);
  void Forget(const std::string& crew, const std::string& agent, const std::string& key,
              Time at);
  Revision Remember(const std::string& crew, const std::string& key, const std::string& body,
                    const std::string& author, Time at);

  // Messages. Messages lists the newest (up to limit; 0 or below means all) before the
  // starting point, oldest first.
  Message AppendMessage(const std::string& crew, const Message& message);
  std::vector<Message> Messages(const std::string& crew, const std::string& agent,
                                const std::string& before, int limit);
  std::vector<Message> Undelivered(const std::string& crew, const std::string& recipient);
  void MarkDelivered(const std::string& crew, const std::vector<std::string>& ids, Time at);

  // Wakes: a turn handed to the runner is recorded before it is queued and settled once,
  // whatever restarts come between, so its reply is stored once and its messages go again once.
  void RecordWake(const std::string& crew, const Wake& wake);
  // The bot's wakes not settled yet, oldest first.
  std::vector<Wake> PendingWakes(const std::string& crew, const std::string& agent);
  // Settles the wake, in one transaction: stores reply (if any) and, with takeBack, takes back
  // the delivery of its messages that were never taken back before. A wake settled before (or
  // never recorded) changes nothing: first is false.
  SettledWake SettleWake(const std::string& crew, const std::string& wake, const std::optional<Message>& reply,
                         bool takeBack);
  std::optional<Message> LastMessage(const std::string& crew, const std::string& agent);

  // Saved sessions and drafts. PreviousSession reads the back-th newest session (1 = newest)
  // and its lines newest first.
  Session SaveSession(const std::string& crew, const std::string& agent, Time endedAt,
                      const std::vector<SessionLine>& lines);
  std::pair<Session, std::vector<SessionLine>> PreviousSession(const std::string& crew,
                                                               const std::string& agent,
                                                               int back, int offset, int limit);
  std::map<std::string, std::string> Drafts(const std::string& crew);
  void SetDraft(const std::string& crew, const std::string& agent, const std::string& text,
                Time at);

  // The outbound mail queue.
  Outbound QueueOutbound(const Outbound& mail, int limit);
  std::vector<Outbound> OutboundList();
  Outbound MoveOutbound(const std::string& id, const std::vector<std::string>& from,
                        const std::string& to, const std::string& gmailId);

  // Slack records.
  std::vector<SlackWorkspace> SlackWorkspaces();
  void PutSlackWorkspace(const SlackWorkspace& workspace);
  void DeleteSlackWorkspace(const std::string& id);
  std::vector<SlackListener> SlackListeners();
  SlackListener AddSlackListener(const SlackListener& listener);
  void DeleteSlackListener(const std::string& id);
  std::optional<SlackRelay> SlackHub();
  void PutSlackHub(const std::string& url, const std::string& key, Time at);
  void DeleteSlackHub();

  // Web sign-in sessions. WebSessions returns the sessions that expire after now and deletes
  // the others.
  void SaveWebSession(const WebSession& session);
  void DeleteWebSession(const std::string& id);
  std::vector<WebSession> WebSessions(Time now);

 private:
  explicit Store(std::string p) : path(std::move(p)) {}
  void migrate();

  std::map<std::string, Agent> agents(sql::Conn& q, const std::string& crew);
  std::map<std::string, std::vector<Revision>> notes(sql::Conn& q, const std::string& crew);
  Agent agent(sql::Conn& q, const std::string& crew, const std::string& name);
  void updateAgent(sql::Conn& q, const std::string& crew, const Agent& a);
  std::optional<store::Crew> crewOn(sql::Conn& q, const std::string& name);
  std::optional<Outbound> outboundRow(sql::Conn& q, int64_t id);

  sql::Db db;
  std::string path;
  std::mutex mu;  // the store lock
};

// The stored text form of a time, and its reading back (the zero time when it does not parse).
std::string stamp(Time t);
Time parseTime(std::string_view text);
// The zero time, January 1 of year 1 (kit::ZeroTime); records start with it.
Time ZeroTime();

// Identifier forms: a prefix and the row number. parseID is absent when the text is not of the
// form.
std::string formatID(std::string_view prefix, int64_t n);
std::optional<int64_t> parseID(std::string_view prefix, std::string_view id);

bool crewExists(sql::Conn& q, const std::string& name);

// A fact's text as Learn compares it: lower case, words joined by single blanks.
std::string normalizeText(std::string_view text);

// The migrations, in order; migration n is kMigrations[n-1].
extern const std::vector<std::string> kMigrations;

}  // namespace qorv::store
