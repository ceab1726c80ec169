#pragma once
// The records the store hands out, with their JSON forms. Fields are named like their JSON keys;
// secrets (Slack tokens, CSRF tokens) have no JSON form at all.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "packages/kit/format.h"
#include "packages/kit/json.h"

namespace qorv::store {

using Time = std::chrono::system_clock::time_point;

// One fact of a bot; current while it has no until.
struct Fact {
  std::string id{};  // "fact-" and the row number
  std::string key{};
  std::string type{};
  std::string text{};
  Time since = kit::ZeroTime();
  std::optional<Time> until{};

  static constexpr auto jsonFields = std::tuple{
      kit::Field("id", &Fact::id),
      kit::Field("key", &Fact::key),
      kit::Field("type", &Fact::type),
      kit::Field("text", &Fact::text),
      kit::Field("since", &Fact::since),
      kit::Field("until", &Fact::until, kit::OmitEmpty),
  };
};

// One revision of a shared note.
struct Revision {
  int64_t revision = 0;
  std::string body{};
  std::string updatedBy{};
  Time updatedAt = kit::ZeroTime();

  static constexpr auto jsonFields = std::tuple{
      kit::Field("revision", &Revision::revision),
      kit::Field("body", &Revision::body),
      kit::Field("updatedBy", &Revision::updatedBy),
      kit::Field("updatedAt", &Revision::updatedAt),
  };
};

struct Agent {
  std::string name{};
  std::string displayName{};
  std::string role{};  // "core" for the coordinator, empty for a worker
  std::string image{};
  std::string instructions{};
  std::string model{};
  std::string effort{};
  std::string heavyModel{};
  std::string heavyEffort{};
  bool escalate = false;
  std::vector<std::string> connectors{};
  std::string instance{};
  std::string cwd{};
  std::string status{};
  std::optional<Time> statusAt{};
  Time createdAt = kit::ZeroTime();
  std::optional<Time> archivedAt{};
  std::optional<Time> purgeAt{};
  std::vector<Fact> facts{};

  bool IsCore() const { return role == "core"; }
  const std::string& Label() const { return displayName.empty() ? name : displayName; }

  static constexpr auto jsonFields = std::tuple{
      kit::Field("name", &Agent::name),
      kit::Field("displayName", &Agent::displayName, kit::OmitEmpty),
      kit::Field("role", &Agent::role, kit::OmitEmpty),
      kit::Field("image", &Agent::image),
      kit::Field("instructions", &Agent::instructions, kit::OmitEmpty),
      kit::Field("model", &Agent::model, kit::OmitEmpty),
      kit::Field("effort", &Agent::effort, kit::OmitEmpty),
      kit::Field("heavyModel", &Agent::heavyModel, kit::OmitEmpty),
      kit::Field("heavyEffort", &Agent::heavyEffort, kit::OmitEmpty),
      kit::Field("escalate", &Agent::escalate, kit::OmitEmpty),
      kit::Field("connectors", &Agent::connectors, kit::OmitEmpty),
      kit::Field("instance", &Agent::instance),
      kit::Field("cwd", &Agent::cwd, kit::OmitEmpty),
      kit::Field("status", &Agent::status, kit::OmitEmpty),
      kit::Field("statusAt", &Agent::statusAt, kit::OmitEmpty),
      kit::Field("createdAt", &Agent::createdAt),
      kit::Field("archivedAt", &Agent::archivedAt, kit::OmitEmpty),
      kit::Field("purgeAt", &Agent::purgeAt, kit::OmitEmpty),
      kit::Field("facts", &Agent::facts, kit::OmitEmpty),
  };
};

struct Crew {
  std::string name{};
  std::string cwd{};
  Time createdAt = kit::ZeroTime();
  std::map<std::string, Agent> agents{};
  std::map<std::string, std::vector<Revision>> memory{};  // each key's revisions, oldest first

  static constexpr auto jsonFields = std::tuple{
      kit::Field("name", &Crew::name),
      kit::Field("cwd", &Crew::cwd),
      kit::Field("createdAt", &Crew::createdAt),
      kit::Field("agents", &Crew::agents),
      kit::Field("memory", &Crew::memory, kit::OmitEmpty),
  };
};

struct Message {
  std::string id{};  // "msg-" and the row number
  std::string from{};
  std::string to{};
  std::string body{};
  Time createdAt = kit::ZeroTime();
  std::optional<Time> deliveredAt{};

  static constexpr auto jsonFields = std::tuple{
      kit::Field("id", &Message::id),
      kit::Field("from", &Message::from),
      kit::Field("to", &Message::to),
      kit::Field("body", &Message::body),
      kit::Field("createdAt", &Message::createdAt),
      kit::Field("deliveredAt", &Message::deliveredAt, kit::OmitEmpty),
  };
};

// A wake whose turn is not settled yet: the bot, the journal sequence its follower starts
// from, and the messages it delivered.
struct Wake {
  std::string wake{};
  std::string agent{};
  long long since = 0;
  std::vector<std::string> messages{};
  bool reply = false;  // the operator waits for the turn's text
  Time createdAt = kit::ZeroTime();
};

// What settling a wake did.
struct SettledWake {
  bool first = false;
  std::optional<Message> reply{};
  std::vector<std::string> takenBack{};
};

// A saved session; its identifier is the bare row number.
struct Session {
  int64_t id = 0;
  Time endedAt = kit::ZeroTime();
  int64_t lines = 0;

  static constexpr auto jsonFields = std::tuple{
      kit::Field("id", &Session::id),
      kit::Field("endedAt", &Session::endedAt),
      kit::Field("lines", &Session::lines),
  };
};

struct SessionLine {
  int64_t n = 0;  // 1, 2, ... within the session
  std::string kind{};
  std::string from{};
  std::string to{};
  std::string text{};
  std::optional<Time> at{};

  static constexpr auto jsonFields = std::tuple{
      kit::Field("n", &SessionLine::n),
      kit::Field("kind", &SessionLine::kind),
      kit::Field("from", &SessionLine::from, kit::OmitEmpty),
      kit::Field("to", &SessionLine::to, kit::OmitEmpty),
      kit::Field("text", &SessionLine::text),
      kit::Field("at", &SessionLine::at, kit::OmitEmpty),
  };
};

struct Outbound {
  std::string id{};  // "mail-" and the row number
  std::string crew{};
  std::string agent{};
  std::string to{};
  std::string cc{};
  std::string subject{};
  std::string body{};
  std::string status{};
  std::string gmailId{};
  Time createdAt = kit::ZeroTime();

  static constexpr auto jsonFields = std::tuple{
      kit::Field("id", &Outbound::id),
      kit::Field("crew", &Outbound::crew),
      kit::Field("agent", &Outbound::agent),
      kit::Field("to", &Outbound::to),
      kit::Field("cc", &Outbound::cc, kit::OmitEmpty),
      kit::Field("subject", &Outbound::subject),
      kit::Field("body", &Outbound::body),
      kit::Field("status", &Outbound::status),
      kit::Field("gmailId", &Outbound::gmailId, kit::OmitEmpty),
      kit::Field("createdAt", &Outbound::createdAt),
  };
};

struct SlackWorkspace {
  std::string id{};
  std::string name{};
  std::string domain{};
  std::string botUser{};
  std::string botId{};
  std::string botToken{};  // never in JSON
  std::string appToken{};  // never in JSON
  Time createdAt = kit::ZeroTime();

  static constexpr auto jsonFields = std::tuple{
      kit::Field("id", &SlackWorkspace::id),
      kit::Field("name", &SlackWorkspace::name),
      kit::Field("domain", &SlackWorkspace::domain, kit::OmitEmpty),
      kit::Field("botUser", &SlackWorkspace::botUser, kit::OmitEmpty),
      kit::Field("botId", &SlackWorkspace::botId, kit::OmitEmpty),
      kit::Field("createdAt", &SlackWorkspace::createdAt),
  };
};

struct SlackListener {
  std::string id{};  // "listen-" and the row number
  std::string crew{};
  std::string agent{};
  std::string workspace{};
  std::string channel{};
  std::string channelName{};
  std::string rule{};
  std::string pattern{};
  bool mentionsOnly = false;
  bool includeBots = false;
  bool threads = false;
  std::string mode{};
  std::string createdBy{};
  Time createdAt = kit::ZeroTime();

  static constexpr auto jsonFields = std::tuple{
      kit::Field("id", &SlackListener::id),
      kit::Field("crew", &SlackListener::crew),
      kit::Field("agent", &SlackListener::agent),
      kit::Field("workspace", &SlackListener::workspace),
      kit::Field("channel", &SlackListener::channel),
      kit::Field("channelName", &SlackListener::channelName, kit::OmitEmpty),
      kit::Field("rule", &SlackListener::rule),
      kit::Field("pattern", &SlackListener::pattern, kit::OmitEmpty),
      kit::Field("mentionsOnly", &SlackListener::mentionsOnly),
      kit::Field("includeBots", &SlackListener::includeBots),
      kit::Field("threads", &SlackListener::threads),
      kit::Field("mode", &SlackListener::mode, kit::OmitEmpty),
      kit::Field("createdBy", &SlackListener::createdBy),
      kit::Field("createdAt", &SlackListener::createdAt),
  };
};

// The hub's Slack relay: its address and the key the base presents to it.
struct SlackRelay {
  std::string url{};
  std::string key{};
};

// A web sign-in session; it has no JSON form (it holds the CSRF token).
struct WebSession {
  std::string id{};
  std::string username{};
  std::string csrf{};
  std::string secret{};
  Time expires = kit::ZeroTime();
};

}  // namespace qorv::store
