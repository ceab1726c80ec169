// The agent's requests that wait for an answer, and answering permission requests by itself.
#include "packages/kit/format.h"
#include "packages/kit/json.h"
#include "vantrel/internal/wire/json.h"
#include "vantrel/internal/engine/messages.h"
#include "vantrel/internal/engine/manager.h"
#include "vantrel/internal/engine/patterns.h"

namespace vantrel::engine {

void Manager::Respond(const std::string& name, const JSONMembers& message) {
  JSONMembers msg = message;
  if (!msg.count("jsonrpc")) msg["jsonrpc"] = "\"2.0\"";
  auto idIt = msg.find("id");
  std::string key = requestID(idIt == msg.end() ? std::string() : idIt->second);
  std::shared_ptr<Entry> inst;
  Message saved;
  {
    std::unique_lock lk(mu);
    inst = findLocked(name);
    if (!inst) throw InstanceNotFound(name);
    auto it = inst->pending.find(key);
    if (it == inst->pending.end() || idIt == msg.end()) return;
    saved = it->second;
    inst->pending.erase(it);
    inst->pendingRequests = static_cast<int64_t>(inst->pending.size());
    saveLocked();
  }
  // The answer as the caller wrote it, each member compacted, in key order.
  std::string answer = "{}";
  for (auto& [k, v] : msg) answer = SetMember(answer, k, kit::CompactJSON(v));
  try {
    inst->process->Write(answer);
  } catch (...) {
    std::unique_lock lk(mu);
    if (auto cur = findLocked(name); cur == inst) {
      cur->pending[key] = saved;
      cur->pendingRequests = static_cast<int64_t>(cur->pending.size());
      saveLocked();
    }
    throw;
  }
  syntheticEvent(name, "vantrel/request", kit::ToJSON(msg::RequestEvent{"answered", key, ""}));
}

std::string allowOptionID(const std::vector<PermissionOption>& options) {
  for (const char* kind : {"allow_once", "allow_always"}) {
    for (auto& o : options)
      if (o.kind == kind) return o.optionId;
  }
  for (auto& o : options) {
    for (const std::string* text : {&o.optionId, &o.name}) {
      if (RE2::PartialMatch(*text, allowPattern()) && !RE2::PartialMatch(*text, denyPattern())) return o.optionId;
    }
  }
  return "";
}

void Manager::autoApprovePermission(const std::string& name, const Message& request) {
  // The request must read as {id, params: {options: [{optionId, name, kind}]}}.
  const std::string& text = *request;
  if (!IsObject(text)) return;
  auto id = RawMember(text, "id");
  if (!id) return;
  std::vector<PermissionOption> options;
  if (auto params = RawMember(text, "params"); params && *params != "null") {
    if (!IsObject(*params)) return;
    if (auto list = RawMember(*params, "options"); list && *list != "null") {
      auto elems = RawElements(*list);
      if (!elems) return;
      for (auto e : *elems) {
        if (!IsObject(e)) return;
        PermissionOption o;
        for (auto [field, out] : {std::pair{"optionId", &o.optionId}, {"name", &o.name}, {"kind", &o.kind}}) {
          auto raw = RawMember(e, field);
          if (!raw || *raw == "null") continue;
          auto s = StringValue(*raw);
          if (!s) return;
          *out = *s;
        }
        options.push_back(o);
      }
    }
  }
  std::string key = requestID(*id);
  std::string chosen = allowOptionID(options);
  if (chosen.empty()) {
    syntheticEvent(name, "vantrel/auto-approve", kit::ToJSON(msg::RequestEvent{"skipped", key, ""}));
    return;
  }
  JSONMembers answer = {
      {"jsonrpc", "\"2.0\""},
      {"id", std::string(*id)},
      {"result", kit::ToJSON(msg::PermissionChoice{{.optionId = chosen}})},
  };
  try {
    Respond(name, answer);
  } catch (const std::exception&) {
    return;
  }
  syntheticEvent(name, "vantrel/auto-approve",
                 kit::ToJSON(msg::RequestEvent{"approved", key, chosen}));
}

InstanceSnapshot Manager::SetAutoApprove(const std::string& name, bool enabled) {
  std::vector<Message> pending;
  StateWriter::Ticket saved;
  {
    std::unique_lock lk(mu);
    auto inst = findLocked(name);
    if (!inst) throw InstanceNotFound(name);
    inst->autoApprove = enabled;
    // The state file keeps the setting, so turns restored after a restart are answered alike.
    saved = saveLocked();
    if (enabled) {
      for (auto& [key, m] : inst->pending) pending.push_back(m);
    }
  }
  syntheticEvent(name, "vantrel/auto-approve", kit::ToJSON(msg::AutoApproveSetting{.enabled = enabled}));
  for (auto& m : pending) autoApprovePermission(name, m);
  kit::IgnoreFailure("the setting stands; the file catches up with the next write",
                     [&] { state->Wait(ctx, saved); });
  return Snapshot(name);
}

}  // namespace vantrel::engine
