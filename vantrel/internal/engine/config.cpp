// The agent's configuration options and session modes.
#include "packages/kit/format.h"
#include "packages/kit/json.h"
#include "vantrel/internal/wire/json.h"
#include "vantrel/internal/engine/messages.h"
#include "vantrel/internal/engine/manager.h"

namespace vantrel::engine {

using namespace std::chrono_literals;

namespace {

bool hasOptions(const std::string& raw) {
  if (raw.empty()) return false;
  auto c = kit::CompactJSON(raw);
  return c != "null" && c != "[]";
}

// The list with currentValue set in every entry whose id is configId; none when the list is
// not a list of objects.
std::optional<std::string> withCurrentValue(const std::string& list, const std::string& configId, const std::string& value) {
  auto elems = RawElements(list);
  if (!elems) return std::nullopt;
  std::string out = "[";
  for (auto e : *elems) {
    if (!IsObject(e)) return std::nullopt;
    if (out.size() > 1) out += ',';
    auto id = RawMember(e, "id");
    auto s = id ? StringValue(*id) : std::nullopt;
    out += (s && *s == configId) ? SetMember(e, "currentValue", value) : kit::CompactJSON(e);
  }
  return out + "]";
}

}  // namespace

InstanceSnapshot Manager::SetConfigOption(const std::string& name, const std::string& configId, std::string_view rawValue) {
  if (configId.empty()) throw kit::Error("configId is required");
  std::string value = rawValue.empty() ? "null" : kit::CompactJSON(rawValue);
  std::shared_ptr<ACPProcess> proc;
  std::string sessionId;
  bool options;
  {
    std::shared_lock lk(mu);
    auto inst = findLocked(name);
    if (!inst) throw InstanceNotFound(name);
    proc = inst->process;
    sessionId = inst->sessionId;
    options = hasOptions(inst->configOptions);
  }
  std::string method, params;
  if (configId == "mode" && !options) {
    method = "session/set_mode";
    params = kit::ToJSON(msg::SetMode{sessionId, value});
  } else {
    method = "session/set_config_option";
    params = kit::ToJSON(msg::SetConfigOption{sessionId, configId, value});
  }
  auto [callCtx, cancelCall] = kit::WithTimeout(ctx, 30s);
  auto reply = proc->call(callCtx, method, params);
  if (auto reason = ReplyError(reply)) throw kit::Error(*reason);
  {
    std::unique_lock lk(mu);
    if (auto inst = findLocked(name)) {
      if (auto list = withCurrentValue(inst->configOptions, configId, value)) inst->configOptions = *list;
      if (configId == "mode" && IsObject(inst->modes)) inst->modes = SetMember(inst->modes, "currentModeId", value);
      saveLocked();
    }
  }
  syntheticEvent(name, "vantrel/config", kit::ToJSON(msg::ConfigEvent{configId, value}));
  return Snapshot(name);
}

void Manager::applyConfigUpdateLocked(Instance& inst, std::string_view message) {
  // Cheap test first: nearly every message is neither update.
  bool mode = message.find("current_mode_update") != std::string_view::npos;
  bool opts = message.find("config_option_update") != std::string_view::npos;
  if (!mode && !opts) return;
  auto method = RawMember(message, "method");
  if (!method || StringValue(*method) != "session/update") return;
  auto params = RawMember(message, "params");
  auto update = params ? RawMember(*params, "update") : std::nullopt;
  if (!update) return;
  auto kindRaw = RawMember(*update, "sessionUpdate");
  auto kind = kindRaw ? StringValue(*kindRaw) : std::nullopt;
  if (!kind) return;
  if (*kind == "current_mode_update") {
    auto idRaw = RawMember(*update, "currentModeId");
    auto id = idRaw ? StringValue(*idRaw) : std::nullopt;
    if (!id || id->empty()) return;
    std::string base = IsObject(inst.modes) ? inst.modes : "{}";
    inst.modes = SetMember(base, "currentModeId", kit::ToJSON(*id));
  } else if (*kind == "config_option_update") {
    if (auto list = RawMember(*update, "configOptions")) inst.configOptions = kit::CompactJSON(*list);
  }
}

}  // namespace vantrel::engine
