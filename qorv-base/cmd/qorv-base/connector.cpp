// qorv-base connector: the outside connections, through the daemon.
#include <boost/json.hpp>
#include <cstdio>
#include <string>

#include "packages/kit/context.h"
#include "packages/kit/error.h"
#include "packages/kit/format.h"
#include "qorv-base/cmd/qorv-base/commands.h"
#include "qorv-base/cmd/qorv-base/flags.h"
#include "qorv-base/internal/client/client.h"

namespace json = boost::json;

namespace qorv::cmd {

namespace {

void print(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

json::value parse(const std::string& raw) {
  boost::system::error_code ec;
  auto v = json::parse(raw, ec);
  if (ec) throw kit::Error(ec.message());
  return v;
}

std::string textOf(const json::object& o, const char* key) {
  auto* v = o.if_contains(key);
  if (!v || v->is_null()) return "";
  if (!v->is_string()) throw kit::Error(std::string("json: cannot decode ") + key + " from " + std::string(json::to_string(v->kind())));
  return std::string(v->get_string());
}

bool boolOf(const json::object& o, const char* key) {
  auto* v = o.if_contains(key);
  if (!v || v->is_null()) return false;
  if (!v->is_bool()) throw kit::Error(std::string("json: cannot decode ") + key + " from " + std::string(json::to_string(v->kind())));
  return v->get_bool();
}

const json::object& objectOf(const json::value& v) {
  if (!v.is_object()) throw kit::Error("json: cannot decode object from " + std::string(json::to_string(v.kind())));
  return v.get_object();
}

}  // namespace

void connectorCommand(const Args& args) {
  auto [ctx, cancel] = kit::WithTimeout(kit::Context::Background(), std::chrono::seconds(180));
  auto c = dial();
  if (args.empty()) throw kit::Error("connector needs list, add, remove, grant, or revoke");
  const std::string& sub = args[0];
  Args rest(args.begin() + 1, args.end());
  if (sub == "list") {
    if (!rest.empty()) throw kit::Error("usage: qorv-base connector list");
    auto raw = c.Connectors(ctx);
    std::string out;
    auto v = parse(raw.text);
    if (!v.is_null()) {
      if (!v.is_array()) throw kit::Error("json: cannot decode list from " + std::string(json::to_string(v.kind())));
      for (auto& e : v.get_array()) {
        auto& o = objectOf(e);
        out += textOf(o, "name") + "\t" + (boolOf(o, "connected") ? "connected" : "not connected") + "\n";
      }
    }
    print(out);
  } else if (sub == "add") {
    if (rest.size() != 1) throw kit::Error("usage: qorv-base connector add gmail|gdrive");
    auto raw = c.AddConnector(ctx, rest[0]);
    auto v = parse(raw.text);
    auto& o = objectOf(v);
    std::string authUrl = textOf(o, "authUrl");
    if (!boolOf(o, "connected") || !authUrl.empty()) {
      print("Open this URL to connect " + rest[0] + ":\n" + authUrl + "\n");
    } else {
      print(textOf(o, "name") + " connected\n");
    }
  } else if (sub == "remove") {
    if (rest.size() != 1) throw kit::Error("usage: qorv-base connector remove gmail|gdrive");
    c.RemoveConnector(ctx, rest[0]);
    print(rest[0] + " removed\n");
  } else if (sub == "grant" || sub == "revoke") {
    if (rest.size() != 3) throw kit::Error("usage: qorv-base connector " + sub + " <crew> <agent> gmail|gdrive");
    bool grant = sub == "grant";
    c.GrantConnector(ctx, rest[0], rest[1], rest[2], grant);
    print(grant ? "granted " + rest[2] + " to " + rest[0] + "/" + rest[1] + "\n"
                : "revoked " + rest[2] + " from " + rest[0] + "/" + rest[1] + "\n");
  } else {
    throw kit::Error("unknown connector command " + kit::Quote(sub));
  }
}

}  // namespace qorv::cmd
