#pragma once
// The engine's records and their JSON forms. Raw JSON members hold the exact text they came
// with; an empty text means absent.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "packages/kit/json.h"
#include "vantrel/internal/engine/acp_process.h"
#include "vantrel/internal/wire/json.h"

namespace vantrel::engine {

using Time = std::chrono::system_clock::time_point;
using RawJSON = std::string;

struct QueuedTurn {
  std::string id;
  RawJSON params;  // exactly as enqueued
  Time createdAt;
  static constexpr auto jsonFields =
      std::tuple{kit::Field("id", &QueuedTurn::id), kit::Field("params", &QueuedTurn::params, kit::AsJSON),
                 kit::Field("createdAt", &QueuedTurn::createdAt)};
};

struct PendingRequest {
  std::string id;  // the request key
  Message payload;
  static constexpr auto jsonFields =
      std::tuple{kit::Field("id", &PendingRequest::id), kit::Field("payload", &PendingRequest::payload, kit::AsJSON)};
};

struct JournalEvent {
  uint64_t sequence = 0;
  std::string instance;
  Message payload;
  static constexpr auto jsonFields =
      std::tuple{kit::Field("sequence", &JournalEvent::sequence), kit::Field("instance", &JournalEvent::instance),
                 kit::Field("payload", &JournalEvent::payload, kit::AsJSON)};
};

struct Instance {
  std::string name;
  std::string image;
  std::string sessionId;
  std::string cwd;
  std::string state;  // "running" or "stopping"
  Time createdAt;
  int pid = 0;
  std::string turn;  // "idle", "running" or "cancelling"
  int64_t queueDepth = 0;
  int64_t pendingRequests = 0;
  std::map<std::string, bool> promptCapabilities;
  bool loadSession = false;
  RawJSON modes;
  RawJSON configOptions;
  bool autoApprove = false;
  bool autoRemove = false;
  // Not in the JSON form:
  std::map<std::string, std::string> environment;
  int64_t turnsStarted = 0;
  Time lastActivity;
  std::vector<RawJSON> mcpServers;
  std::shared_ptr<ACPProcess> process;

  static constexpr auto jsonFields = std::tuple{
      kit::Field("name", &Instance::name),
      kit::Field("image", &Instance::image),
      kit::Field("sessionId", &Instance::sessionId),
      kit::Field("cwd", &Instance::cwd),
      kit::Field("state", &Instance::state),
      kit::Field("createdAt", &Instance::createdAt),
      kit::Field("turn", &Instance::turn),
      kit::Field("queueDepth", &Instance::queueDepth),
      kit::Field("pendingRequests", &Instance::pendingRequests),
      kit::Field("promptCapabilities", &Instance::promptCapabilities, kit::OmitEmpty),
      kit::Field("loadSession", &Instance::loadSession),
      kit::Field("modes", &Instance::modes, kit::OmitEmpty, kit::AsJSON),
      kit::Field("configOptions", &Instance::configOptions, kit::OmitEmpty, kit::AsJSON),
      kit::Field("autoApprove", &Instance::autoApprove),
      kit::Field("autoRemove", &Instance::autoRemove)};
};

struct CreateRequest {
  std::string name;
  std::string image;
  std::string cwd;
  std::string sessionId;
  std::map<std::string, std::string> environment;
  std::vector<RawJSON> mcpServers;
  bool autoRemove = false;
};

struct InstanceSnapshot {
  std::string name;
  std::string turn;
  std::string activeTurnId;
  std::vector<QueuedTurn> queue;
  std::vector<PendingRequest> pendingRequests;
  uint64_t lastSequence = 0;
  std::map<std::string, bool> promptCapabilities;
  RawJSON modes;
  RawJSON configOptions;
  bool autoApprove = false;
  static constexpr auto jsonFields = std::tuple{
      kit::Field("name", &InstanceSnapshot::name),
      kit::Field("turn", &InstanceSnapshot::turn),
      kit::Field("activeTurnId", &InstanceSnapshot::activeTurnId, kit::OmitEmpty),
      kit::Field("queue", &InstanceSnapshot::queue),
      kit::Field("pendingRequests", &InstanceSnapshot::pendingRequests),
      kit::Field("lastSequence", &InstanceSnapshot::lastSequence),
      kit::Field("promptCapabilities", &InstanceSnapshot::promptCapabilities),
      kit::Field("modes", &InstanceSnapshot::modes, kit::OmitEmpty, kit::AsJSON),
      kit::Field("configOptions", &InstanceSnapshot::configOptions, kit::OmitEmpty, kit::AsJSON),
      kit::Field("autoApprove", &InstanceSnapshot::autoApprove)};
};

// The JSON helpers the engine shares with the command line and the API client.
using wire::ArrayElements;
using wire::IsObject;
using wire::ObjectMembers;
using wire::RawElements;
using wire::RawMember;
using wire::RawMemberList;
using wire::RawMembers;
using wire::ReplyError;
using wire::requestID;
using wire::SetMember;
using wire::StringValue;

}  // namespace vantrel::engine
