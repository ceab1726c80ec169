// qorv-base message: send a crew message and list a crew's messages, through the daemon.
#include <chrono>

#include "packages/kit/context.h"
#include "packages/kit/error.h"
#include "packages/kit/flags.h"
#include "packages/kit/format.h"
#include "qorv-base/cmd/qorv-base/commands.h"
#include "qorv-base/cmd/qorv-base/flags.h"

namespace qorv::cmd {

namespace {

void messageSend(const Args& args) {
  auto split = splitFlags(args);
  kit::FlagSet fs("message send");
  auto* from = fs.String("from", "", "sending agent, or operator");
  auto* to = fs.String("to", "", "recipient agent");
  fs.Parse(split.flags);
  auto words = split.positionals;
  words.insert(words.end(), fs.Args().begin(), fs.Args().end());
  if (words.size() < 2 || from->empty() || to->empty())
    throw kit::Error("usage: qorv-base message send <crew> --from <agent> --to <agent> <text>");
  std::string text;
  for (size_t i = 1; i < words.size(); i++) text += (i > 1 ? " " : "") + words[i];
  auto [ctx, cancel] = kit::WithTimeout(kit::Context::Background(), std::chrono::seconds(180));
  dial().SendMode(ctx, words[0], *from, *to, text, false);
}

}  // namespace

void messageCommand(const Args& args) {
  if (args.empty()) throw kit::Error("message needs send or list");
  Args rest(args.begin() + 1, args.end());
  if (args[0] == "send") return messageSend(rest);
  if (args[0] == "list") {
    if (rest.size() != 1) throw kit::Error("usage: qorv-base message list <crew>");
    return printRaw([&](const kit::Context& ctx, const client::Client& c) { return c.Messages(ctx, rest[0]); });
  }
  throw kit::Error("unknown message command " + kit::Quote(args[0]));
}

}  // namespace qorv::cmd
