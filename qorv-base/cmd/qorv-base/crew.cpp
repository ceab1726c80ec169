// qorv-base crew, agent and memory: manage crews, bots and shared notes through the daemon.
#include <cerrno>
#include <chrono>

#include "packages/kit/context.h"
#include "packages/kit/error.h"
#include "packages/kit/flags.h"
#include "packages/kit/format.h"
#include "packages/kit/os/system.h"
#include "qorv-base/cmd/qorv-base/commands.h"
#include "qorv-base/cmd/qorv-base/flags.h"

namespace qorv::cmd {

namespace {

constexpr auto kChangeLimit = std::chrono::seconds(180);

// The positionals of a command with flags: those before the flags and those the parser left.
Args positionalsOf(const SplitArgs& split, const kit::FlagSet& fs) {
  Args words = split.positionals;
  words.insert(words.end(), fs.Args().begin(), fs.Args().end());
  return words;
}

std::string joinFrom(const Args& words, size_t from) {
  std::string out;
  for (size_t i = from; i < words.size(); i++) out += (i > from ? " " : "") + words[i];
  return out;
}

// Runs one change against the daemon within the change limit.
template <class F>
void change(F&& fn) {
  auto [ctx, cancel] = kit::WithTimeout(kit::Context::Background(), kChangeLimit);
  auto c = dial();
  fn(ctx, c);
}

std::string currentFolder() {
  auto dir = kit::os::Getwd();
  if (dir.empty()) throw kit::Error("getwd: " + kit::ErrnoText(errno));
  return dir;
}

void crewAdd(const Args& args) {
  auto split = splitFlags(args);
  kit::FlagSet fs("crew add");
  auto* cwd = fs.String("cwd", "", "absolute working directory (default: the current directory)");
  fs.Parse(split.flags);
  auto words = positionalsOf(split, fs);
  if (words.size() != 1) throw kit::Error("usage: qorv-base crew add <name> [--cwd dir]");
  std::string dir = !cwd->empty() ? *cwd : currentFolder();
  change([&](const kit::Context& ctx, const client::Client& c) { c.AddCrew(ctx, words[0], dir); });
}

void agentAdd(const Args& args) {
  auto split = splitFlags(args);
  kit::FlagSet fs("agent add");
  auto* image = fs.String("image", "", "claude, codex, opencode, or antigravity (default claude)");
  auto* role = fs.String("role", "worker", "worker, or core for a coordinator when the crew has none");
  auto* instructions = fs.String("instructions", "", "role text included every time this agent wakes");
  auto* model = fs.String("model", "", "default model the image advertises; applied on the vantrel instance");
  auto* effort = fs.String("effort", "", "default effort the image advertises");
  auto* heavyModel = fs.String("heavy-model", "", "model for code, planning, and long reasoning");
  auto* heavyEffort = fs.String("heavy-effort", "", "effort for the larger profile");
  auto* escalate = fs.Bool("escalate", false, "retry a weak answer on the larger profile");
  fs.Parse(split.flags);
  auto words = positionalsOf(split, fs);
  if (words.size() != 2) {
    throw kit::Error("usage: qorv-base agent add <crew> <name> [--image name] [--instructions text]");
  }
  client::Profile p{*role, *model, *effort, *heavyModel, *heavyEffort, *escalate};
  change([&](const kit::Context& ctx, const client::Client& c) {
    c.AddAgentProfile(ctx, words[0], words[1], *image, *instructions, p);
  });
}

// The profile fields of one bot in the bot list.
struct listedBot {
  std::string name, model, effort, heavyModel, heavyEffort;
  bool escalate = false;
  static constexpr auto jsonFields = std::tuple{
      kit::Field("name", &listedBot::name),
      kit::Field("model", &listedBot::model),
      kit::Field("effort", &listedBot::effort),
      kit::Field("heavyModel", &listedBot::heavyModel),
      kit::Field("heavyEffort", &listedBot::heavyEffort),
      kit::Field("escalate", &listedBot::escalate),
  };
};
struct listedBots {
  std::vector<listedBot> agents;
  static constexpr auto jsonFields = std::tuple{kit::Field("agents", &listedBots::agents)};
};

void agentProfile(const Args& args) {
  auto split = splitFlags(args);
  kit::FlagSet fs("agent profile");
  auto* model = fs.String("model", "", "default model the image advertises");
  auto* effort = fs.String("effort", "", "default effort the image advertises");
  auto* heavyModel = fs.String("heavy-model", "", "model for code, planning, and long reasoning");
  auto* heavyEffort = fs.String("heavy-effort", "", "effort for the larger profile");
  auto* escalate = fs.Bool("escalate", false, "retry a weak answer on the larger profile");
  auto* noEscalate = fs.Bool("no-escalate", false, "stop retrying weak answers");
  fs.Parse(split.flags);
  auto words = positionalsOf(split, fs);
  if (words.size() != 2) {
    throw kit::Error(
        "usage: qorv-base agent profile <crew> <name> [--model name] [--effort name] [--heavy-model name] "
        "[--heavy-effort name] [--escalate|--no-escalate]");
  }
  change([&](const kit::Context& ctx, const client::Client& c) {
    listedBots list;
    kit::FromJSONInto(c.Agents(ctx, words[0]).text, list);
    const listedBot* bot = nullptr;
    for (auto& b : list.agents) {
      if (b.name == words[1]) {
        bot = &b;
        break;
      }
    }
    if (!bot) throw kit::Error("agent " + kit::Quote(words[1]) + " not found");
    auto pick = [&](const char* flag, const std::string* given, const std::string& current) {
      return fs.IsSet(flag) ? *given : current;
    };
    client::Profile p;
    p.model = pick("model", model, bot->model);
    p.effort = pick("effort", effort, bot->effort);
    p.heavyModel = pick("heavy-model", heavyModel, bot->heavyModel);
    p.heavyEffort = pick("heavy-effort", heavyEffort, bot->heavyEffort);
    p.escalate = *noEscalate ? false : (*escalate ? true : bot->escalate);
    c.SetProfile(ctx, words[0], words[1], p);
  });
}

// A sub-command of agent that names one bot and makes one change.
void agentChange(const std::string& sub, const Args& rest) {
  if (rest.size() != 2) throw kit::Error("usage: qorv-base agent " + sub + " <crew> <name>");
  change([&](const kit::Context& ctx, const client::Client& c) {
    if (sub == "remove") c.RemoveAgent(ctx, rest[0], rest[1]);
    if (sub == "restore") c.RestoreAgent(ctx, rest[0], rest[1]);
    if (sub == "purge") c.PurgeAgent(ctx, rest[0], rest[1]);
    if (sub == "start") c.Start(ctx, rest[0], rest[1]);
    if (sub == "stop") c.Stop(ctx, rest[0], rest[1]);
  });
}

void memoryPut(const Args& args) {
  auto split = splitFlags(args);
  kit::FlagSet fs("memory put");
  auto* by = fs.String("by", "operator", "author: an agent name, or operator");
  fs.Parse(split.flags);
  auto words = positionalsOf(split, fs);
  if (words.size() < 3) throw kit::Error("usage: qorv-base memory put <crew> <key> --by <agent> <text>");
  change([&](const kit::Context& ctx, const client::Client& c) {
    c.Remember(ctx, words[0], words[1], joinFrom(words, 2), *by);
  });
}

}  // namespace

void crewCommand(const Args& args) {
  if (args.empty()) throw kit::Error("crew needs add or list");
  Args rest(args.begin() + 1, args.end());
  if (args[0] == "add") return crewAdd(rest);
  if (args[0] == "list") {
    return printRaw([](const kit::Context& ctx, const client::Client& c) { return c.Crews(ctx); });
  }
  if (args[0] == "remove") {
    if (rest.size() != 1) throw kit::Error("usage: qorv-base crew remove <name>");
    return change([&](const kit::Context& ctx, const client::Client& c) { c.RemoveCrew(ctx, rest[0]); });
  }
  throw kit::Error("unknown crew command " + kit::Quote(args[0]));
}

void agentCommand(const Args& args) {
  if (args.empty()) throw kit::Error("agent needs add, list, remove, restore, purge, model, profile, start, or stop");
  const std::string& sub = args[0];
  Args rest(args.begin() + 1, args.end());
  if (sub == "add") return agentAdd(rest);
  if (sub == "profile") return agentProfile(rest);
  if (sub == "list") {
    if (rest.size() != 1) throw kit::Error("usage: qorv-base agent list <crew>");
    return printRaw([&](const kit::Context& ctx, const client::Client& c) { return c.Agents(ctx, rest[0]); });
  }
  if (sub == "model") {
    if (rest.size() < 3) throw kit::Error("usage: qorv-base agent model <crew> <name> <model>");
    return change(
        [&](const kit::Context& ctx, const client::Client& c) { c.SetModel(ctx, rest[0], rest[1], joinFrom(rest, 2)); });
  }
  if (sub == "remove" || sub == "restore" || sub == "purge" || sub == "start" || sub == "stop") {
    return agentChange(sub, rest);
  }
  throw kit::Error("unknown agent command " + kit::Quote(sub));
}

void memoryCommand(const Args& args) {
  if (args.empty()) throw kit::Error("memory needs put or get");
  Args rest(args.begin() + 1, args.end());
  if (args[0] == "put") return memoryPut(rest);
  if (args[0] == "get") {
    if (rest.empty() || rest.size() > 2) throw kit::Error("usage: qorv-base memory get <crew> [key]");
    std::string key = rest.size() == 2 ? rest[1] : "";
    return printRaw([&](const kit::Context& ctx, const client::Client& c) { return c.Recall(ctx, rest[0], key); });
  }
  throw kit::Error("unknown memory command " + kit::Quote(args[0]));
}

}  // namespace qorv::cmd
