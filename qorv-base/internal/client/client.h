#pragma once
// The thin JSON client of the daemon's /v1 API over its local endpoint. Methods that read give
// back the answer's raw JSON; the caller decodes or prints it.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "packages/kit/context.h"
#include "packages/kit/http/client.h"
#include "packages/kit/json.h"

namespace qorv::client {

// What an update of a bot changes: only the texts that are given are sent (an empty one too).
struct AgentUpdate {
  std::optional<std::string> displayName;
  std::optional<std::string> instructions;
  std::optional<std::string> image;
  std::optional<std::string> cwd;
};

struct Profile {
  std::string role;  // left out when empty
  std::string model;
  std::string effort;
  std::string heavyModel;
  std::string heavyEffort;
  bool escalate = false;
};

// The most of an answer that is read.
inline constexpr size_t kAnswerLimit = 1 << 20;

class Client {
 public:
  kit::http::Client http;
  std::string base;  // the dialer's base URL plus "/v1"

  std::map<std::string, std::string> Health(const kit::Context& ctx) const;
  kit::RawJSON Crews(const kit::Context& ctx) const;
  void AddCrew(const kit::Context& ctx, const std::string& name, const std::string& cwd) const;
  void RemoveCrew(const kit::Context& ctx, const std::string& crew) const;
  kit::RawJSON Agents(const kit::Context& ctx, const std::string& crew) const;
  void AddAgentProfile(const kit::Context& ctx, const std::string& crew, const std::string& name,
                       const std::string& image, const std::string& instructions, const Profile& p) const;
  kit::RawJSON UpdateAgent(const kit::Context& ctx, const std::string& crew, const std::string& agent,
                           const AgentUpdate& u) const;
  void RemoveAgent(const kit::Context& ctx, const std::string& crew, const std::string& agent) const;
  void SetStatus(const kit::Context& ctx, const std::string& crew, const std::string& agent,
                 const std::string& status) const;
  void SetProfile(const kit::Context& ctx, const std::string& crew, const std::string& agent, const Profile& p) const;
  void SetModel(const kit::Context& ctx, const std::string& crew, const std::string& agent,
                const std::string& model) const;
  void RestoreAgent(const kit::Context& ctx, const std::string& crew, const std::string& agent) const;
  void PurgeAgent(const kit::Context& ctx, const std::string& crew, const std::string& agent) const;
  void Start(const kit::Context& ctx, const std::string& crew, const std::string& agent) const;
  void Stop(const kit::Context& ctx, const std::string& crew, const std::string& agent) const;
  void Learn(const kit::Context& ctx, const std::string& crew, const std::string& agent, const std::string& type,
             const std::string& key, const std::string& text) const;
  void Forget(const kit::Context& ctx, const std::string& crew, const std::string& agent, const std::string& key) const;
  kit::RawJSON RecallFacts(const kit::Context& ctx, const std::string& crew, const std::string& agent,
                           const std::string& query) const;
  kit::RawJSON PreviousSession(const kit::Context& ctx, const std::string& crew, const std::string& agent,
                               int64_t back, int64_t offset, int64_t limit) const;
  kit::RawJSON Roster(const kit::Context& ctx, const std::string& crew) const;
  // subPath is sent as given (it may hold several segments, as "gmail/search"); without a body
  // "{}" is sent.
  kit::RawJSON PostAgent(const kit::Context& ctx, const std::string& crew, const std::string& agent,
                         const std::string& subPath, const std::optional<kit::RawJSON>& body = std::nullopt) const;
  void SendMode(const kit::Context& ctx, const std::string& crew, const std::string& from, const std::string& to,
                const std::string& text, bool interrupt) const;
  kit::RawJSON Messages(const kit::Context& ctx, const std::string& crew) const;
  void Remember(const kit::Context& ctx, const std::string& crew, const std::string& key, const std::string& text,
                const std::string& author) const;
  // With an empty key: the crew's whole shared memory.
  kit::RawJSON Recall(const kit::Context& ctx, const std::string& crew, const std::string& key) const;
  kit::RawJSON Connectors(const kit::Context& ctx) const;
  kit::RawJSON AddConnector(const kit::Context& ctx, const std::string& name) const;
  void RemoveConnector(const kit::Context& ctx, const std::string& name) const;
  void GrantConnector(const kit::Context& ctx, const std::string& crew, const std::string& agent,
                      const std::string& name, bool grant) const;

 private:
  // One request: the body (JSON text) when given; the answer's raw value when wanted.
  std::optional<std::string> request(const kit::Context& ctx, const std::string& method, const std::string& path,
                                     const std::optional<std::string>& body, bool wantAnswer) const;
  kit::RawJSON raw(const kit::Context& ctx, const std::string& method, const std::string& path,
                   const std::optional<std::string>& body = std::nullopt) const;
  void call(const kit::Context& ctx, const std::string& method, const std::string& path,
            const std::optional<std::string>& body = std::nullopt) const;
};

// A client of the daemon at endpoint (host word "qorv-base"); opens no connection. Throws the
// dialer's errors.
Client Dial(std::string_view endpoint);

}  // namespace qorv::client
