#include "vantrel/cmd/vantrel/commands.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>

#include "packages/kit/error.h"
#include "packages/kit/json.h"
#include "packages/kit/paths.h"
#include "packages/kit/files.h"
#include "packages/kit/flags.h"
#include "packages/kit/format.h"
#include "packages/kit/os/fs.h"
#include "packages/kit/os/system.h"
#include "vantrel/cmd/vantrel/texts.h"
#include "vantrel/internal/api/client.h"
#include "vantrel/internal/api/endpoints.h"
#include "vantrel/internal/wire/json.h"

#ifndef VANTREL_BUILD_STAMP
#define VANTREL_BUILD_STAMP "0000000"
#endif

namespace vantrel::cmd {

namespace {

void writeFd(FILE* f, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), f);
  std::fflush(f);
}

// The members of the daemon's listings that the tables show.
struct listedInstance {
  std::string name, image, sessionId, state, cwd;
  static constexpr auto jsonFields =
      std::tuple{kit::Field("name", &listedInstance::name), kit::Field("image", &listedInstance::image),
                 kit::Field("sessionId", &listedInstance::sessionId), kit::Field("state", &listedInstance::state),
                 kit::Field("cwd", &listedInstance::cwd)};
};

struct listedSession {
  std::string sessionId, image, updatedAt, cwd, title;
  static constexpr auto jsonFields =
      std::tuple{kit::Field("sessionId", &listedSession::sessionId), kit::Field("image", &listedSession::image),
                 kit::Field("updatedAt", &listedSession::updatedAt), kit::Field("cwd", &listedSession::cwd),
                 kit::Field("title", &listedSession::title)};
};

// The records of a listing; elements of another shape are left out.
template <class T>
std::vector<T> listed(const std::string& list) {
  kit::ValidateJSON(list);
  std::vector<T> out;
  if (auto elements = kit::RawElements(list)) {
    for (auto e : *elements) {
      if (auto r = wire::DecodeObject<T>(e, {false, false, false})) out.push_back(std::move(*r));
    }
  }
  return out;
}

// The update time as local RFC 3339 with whole seconds ("Z" for UTC).
std::string localTime(const std::string& rfc3339) {
  std::chrono::system_clock::time_point t;
  try {
    t = kit::ParseTime(rfc3339);
  } catch (const std::exception&) {
    return rfc3339;
  }
  return kit::FormatLocalTime(t);
}

}  // namespace

void WriteStdout(std::string_view text) { writeFd(stdout, text); }
void WriteStderr(std::string_view text) { writeFd(stderr, text); }

void PrintJSON(const std::string& rawJSON) { WriteStdout(kit::IndentJSON(rawJSON) + "\n"); }

bool IsTerminal(int fd) {
  kit::os::FileStat st;
  return kit::os::Fstat(fd, st) == 0 && st.type == kit::os::FileStat::Type::charDevice;
}

std::string AbsPath(const std::string& path) {
  std::string p = path;
  if (!kit::IsAbsPath(p)) {
    errno = 0;
    std::string cwd = kit::os::Getwd();
    if (cwd.empty()) throw kit::Error("getwd: " + (errno ? kit::ErrnoText(errno) : std::string("no working directory")));
    p = p.empty() ? cwd : cwd + "/" + p;
  }
  return kit::CleanPath(p);
}

std::vector<std::string> ReadMCPServers(const std::string& value) {
  if (value.empty()) return {};
  std::string text = value;
  if (value[0] == '@') text = kit::ReadFile(value.substr(1));
  try {
    return wire::ArrayElements(text);
  } catch (const std::exception& e) {
    throw kit::Error(std::string("--mcp must be a JSON array of server objects: ") + e.what());
  }
}

void Run(const Args& args) {
  if (args.empty()) {
    WriteStderr(UsageText);
    throw kit::HelpRequested();
  }
  const std::string& word = args[0];
  if (word == "version" || word == "--version") {
    WriteStdout(fmt::format("vantrel version {}\n", VANTREL_BUILD_STAMP));
    return;
  }
  Args rest(args.begin() + 1, args.end());
  if (word == "daemon") return DaemonCommand(rest);
  if (word == "ask") return AskCommand(rest);
  if (word == "run" || word == "load" || word == "resume") return CreateCommand(word, rest);
  if (word == "ps") return PsCommand(rest);
  if (word == "sessions") return SessionsCommand(rest);
  if (word == "exec") return ExecCommand(rest);
  if (word == "logs") return LogsCommand(rest);
  if (word == "stop") return StopCommand(rest);
  WriteStderr(UsageText);
  throw kit::Error("unknown command " + kit::Quote(word));
}

void CreateCommand(const std::string& mode, const Args& args) {
  kit::FlagSet fs(mode);
  auto name = fs.String("name", "", "unique instance name");
  auto cwd = fs.String("cwd", "", "absolute working directory");
  auto session = fs.String("session", "", "provider session ID");
  auto host = fs.String("host", "", "daemon endpoint");
  auto mcp = fs.String("mcp", "", "ACP MCP servers as a JSON array, or @FILE");
  fs.Parse(args);
  if (fs.NArg() != 1) throw kit::Error(CreateUsage(mode));
  if (name->empty()) throw kit::Error("--name is required");
  std::string dir = AbsPath(*cwd);
  if (mode != "run" && session->empty()) throw kit::Error("--session is required");
  api::Client client(api::ResolveHost(*host));
  api::CreateArgs req;
  req.mode = mode;
  req.name = *name;
  req.image = fs.Arg(0);
  req.cwd = dir;
  req.sessionId = *session;
  req.mcpServers = ReadMCPServers(*mcp);
  kit::Context ctx;
  if (mode == "load") {
    client.CreateStream(ctx, req, WriteStdout);
    return;
  }
  PrintJSON(client.Create(ctx, req));
}

void PsCommand(const Args& args) {
  kit::FlagSet fs("ps");
  auto host = fs.String("host", "", "daemon endpoint");
  auto asJSON = fs.Bool("json", false, "print JSON");
  fs.Parse(args);
  api::Client client(api::ResolveHost(*host));
  std::string list = client.List(kit::Context());
  if (*asJSON) return PrintJSON(list);
  std::string out = "NAME\tIMAGE\tSESSION ID\tSTATUS\tCWD\n";
  for (const auto& i : listed<listedInstance>(list))
    out += fmt::format("{}\t{}\t{}\t{}\t{}\n", i.name, i.image, i.sessionId, i.state, i.cwd);
  WriteStdout(out);
}

void SessionsCommand(const Args& args) {
  kit::FlagSet fs("sessions");
  auto host = fs.String("host", "", "daemon endpoint");
  auto image = fs.String("image", "", "restrict to one image");
  auto cwd = fs.String("cwd", "", "working directory to list sessions for; defaults to the current one");
  auto all = fs.Bool("all", false, "every working directory, for the images that can answer without one");
  auto limit = fs.Int("limit", 0, "maximum number of sessions");
  auto asJSON = fs.Bool("json", false, "print JSON");
  fs.Parse(args);
  std::string dir = *cwd;
  if (dir.empty() && !*all) dir = AbsPath("");
  else if (!dir.empty()) dir = AbsPath(dir);
  std::vector<std::string> images;
  if (!image->empty()) images.push_back(*image);
  api::Client client(api::ResolveHost(*host));
  std::string list = client.Sessions(kit::Context(), images, dir, *limit);
  if (*asJSON) return PrintJSON(list);
  std::string out = "SESSION ID\tIMAGE\tUPDATED\tCWD\tTITLE\n";
  for (const auto& s : listed<listedSession>(list))
    out += fmt::format("{}\t{}\t{}\t{}\t{}\n", s.sessionId, s.image, localTime(s.updatedAt), s.cwd, s.title);
  WriteStdout(out);
}

void ExecCommand(const Args& args) {
  kit::FlagSet fs("exec");
  auto host = fs.String("host", "", "daemon endpoint");
  fs.Parse(args);
  if (fs.NArg() != 2) throw kit::Error(ExecUsage);
  std::string body;
  try {
    wire::ObjectMembers(fs.Arg(1));
    body = kit::CompactJSON(fs.Arg(1));
  } catch (const std::exception& e) {
    throw kit::Error(std::string("invalid JSON object: ") + e.what());
  }
  api::Client client(api::ResolveHost(*host));
  client.Exec(kit::Context(), fs.Arg(0), body, WriteStdout);
}

void LogsCommand(const Args& args) {
  kit::FlagSet fs("logs");
  auto host = fs.String("host", "", "daemon endpoint");
  int64_t tail = -1;
  bool follow = false;
  fs.IntVar(&tail, "tail", -1, "number of events from the end");
  fs.BoolVar(&follow, "follow", false, "follow live events");
  fs.BoolVar(&follow, "f", false, "follow live events");
  fs.Parse(args);
  if (fs.NArg() != 1) throw kit::Error(LogsUsage);
  api::Client client(api::ResolveHost(*host));
  client.Logs(kit::Context(), fs.Arg(0), tail, follow, WriteStdout);
}

void StopCommand(const Args& args) {
  kit::FlagSet fs("stop");
  auto host = fs.String("host", "", "daemon endpoint");
  fs.Parse(args);
  if (fs.NArg() != 1) throw kit::Error(StopUsage);
  api::Client client(api::ResolveHost(*host));
  client.Stop(kit::Context(), fs.Arg(0));
}

}  // namespace vantrel::cmd
