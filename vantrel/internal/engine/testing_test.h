#pragma once
// Shared helpers of the engine's tests: a Manager that runs the scripted fake agent.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "packages/kit/testing.h"
#include "vantrel/internal/wire/json.h"
#include "vantrel/internal/engine/manager.h"

namespace vantrel::engine::testing {

using namespace std::chrono_literals;

using kit::testing::TempDir;

// Runs the fake agent as the claude image.
class FakeAgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("VANTREL_IMAGE_CLAUDE_COMMAND", (std::string("[\"node\", \"") + FAKE_AGENT + "\"]").c_str(), 1);
    ::setenv("FAKE_ACP_STATE_DIR", (dir.path() + "/agent-state").c_str(), 1);
    mgr = Manager::NewManager("");
  }
  void TearDown() override { mgr.reset(); }

  CreateRequest request(const std::string& name) {
    CreateRequest r;
    r.name = name;
    r.image = "claude";
    r.cwd = dir.path();
    return r;
  }

  Instance create(const std::string& name, std::map<std::string, std::string> env = {}) {
    auto r = request(name);
    r.environment = std::move(env);
    return mgr->Create(kit::Context::Background(), "run", r).instance;
  }

  static std::string prompt(const std::string& text) {
    return R"({"prompt":[{"type":"text","text":)" + kit::ToJSON(text) + "}]}";
  }

  // Queues a turn and gives its id. The snapshot that Enqueue answers names it as active only
  // while it runs, and a quick turn may be over by then: its enqueued event names it then.
  std::string enqueue(const std::string& name, const std::string& params) {
    if (auto id = mgr->Enqueue(kit::Context::Background(), name, params, false).activeTurnId; !id.empty()) return id;
    auto ev = mgr->Events(name, 0);
    ev.cancel();
    for (auto e = ev.events.rbegin(); e != ev.events.rend(); ++e) {
      if (method(*e->payload) == "vantrel/queue" && param(*e->payload, "action") == "enqueued") {
        return param(*e->payload, "turnId");
      }
    }
    ADD_FAILURE() << "no enqueued event";
    return "";
  }

  // Follows the journal from `since` until pred accepts an event; every event seen is kept.
  // Fails after a generous bound rather than hanging the test run.
  std::vector<JournalEvent> until(const std::string& name, const std::function<bool(const std::string&)>& pred,
                                  uint64_t since = 0) {
    auto ev = mgr->Events(name, since);
    std::vector<JournalEvent> seen;
    auto [ctx, cancel] = kit::WithTimeout(kit::Context::Background(), 60s);
    for (auto& e : ev.events) {
      seen.push_back(e);
      if (pred(*e.payload)) {
        ev.cancel();
        return seen;
      }
    }
    while (auto e = ev.queue->Pop(ctx)) {
      seen.push_back(*e);
      if (pred(*e->payload)) break;
    }
    ev.cancel();
    if (seen.empty() || !pred(*seen.back().payload)) ADD_FAILURE() << "the awaited event did not come";
    return seen;
  }

  // The final vantrel/turn event of a turn.
  static std::function<bool(const std::string&)> turnEnded(const std::string& turnId) {
    return [turnId](const std::string& p) {
      return p.find("\"vantrel/turn\"") != std::string::npos && p.find(kit::ToJSON(turnId)) != std::string::npos &&
             (p.find("\"completed\"") != std::string::npos || p.find("\"failed\"") != std::string::npos);
    };
  }

  static std::string method(const std::string& payload) {
    auto m = RawMember(payload, "method");
    auto s = m ? StringValue(*m) : std::nullopt;
    return s ? *s : "";
  }
  static std::string param(const std::string& payload, const std::string& key) {
    auto p = RawMember(payload, "params");
    auto v = p ? RawMember(*p, key) : std::nullopt;
    if (!v) return "";
    auto s = StringValue(*v);
    return s ? *s : std::string(*v);
  }
  // The agent's text chunks among the events.
  static std::string text(const std::vector<JournalEvent>& events) {
    std::string out;
    for (auto& e : events) {
      if (method(*e.payload) != "session/update") continue;
      auto params = RawMember(*e.payload, "params");
      auto update = params ? RawMember(*params, "update") : std::nullopt;
      if (!update || param(std::string("{\"params\":") + std::string(*update) + "}", "sessionUpdate") != "agent_message_chunk") continue;
      auto content = RawMember(*update, "content");
      auto t = content ? RawMember(*content, "text") : std::nullopt;
      if (t) out += *StringValue(*t);
    }
    return out;
  }

  TempDir dir;
  std::unique_ptr<Manager> mgr;
};

}  // namespace vantrel::engine::testing
