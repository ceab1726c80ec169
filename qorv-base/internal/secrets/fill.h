#pragma once
// The fill: a login typed into the page open in a bot's desktop browser, by the desktop's own
// helper over fill.sock, and only when that page is on one of the login's sites.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorv::secrets {

struct FillResult {
  std::vector<std::string> filled{};
  std::string page{};
  std::string note{};
};

FillResult Fill(const std::string& shareDir, bool submit, const std::vector<std::string>& sites,
                const std::string& username, const std::string& password);
std::string Describe(const std::vector<std::string>& filled, const std::string& page, const std::string& note, bool submit);

// The systems on which the base cannot check which window has the focus, by the name the build
// knows them by, with the name the refusal shows.
extern const std::map<std::string, std::string> refusedSystems;
// This build's system: "windows", "darwin" or "linux".
std::string_view thisSystem();
// The refusal for a system, or nullopt where filling is possible.
std::optional<std::string> fillRefusal(std::string_view system, const std::map<std::string, std::string>& table = refusedSystems);

// A JSON string of s, escaping only quote, backslash and control bytes, copying the rest.
void appendJSONString(std::string& out, std::string_view s);
// The request line, LF included.
std::string fillMessage(bool submit, const std::vector<std::string>& sites, const std::string& username,
                        const std::string& password);

// Replies longer than this without a line end are refused.
inline constexpr size_t maxFillReply = 64 << 10;

}  // namespace qorv::secrets
