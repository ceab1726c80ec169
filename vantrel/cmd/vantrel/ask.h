#pragma once
// Pieces of vantrel ask that tests reach directly.
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel::cmd {

std::vector<std::string> AskImages(const std::string& image, bool& explicitImage);
std::string ReadPrompt(const std::vector<std::string>& words, bool stdinIsTerminal, std::istream& in);
std::string RejectOptionID(const std::string& optionsJSON);
// The turn's parameters for a prompt of one text.
std::string PromptParams(const std::string& prompt);
// The exec body that answers a permission request (its id as raw JSON) with the option, or
// cancels it when optionId is empty.
std::string PermissionAnswer(const std::string& rawID, const std::string& optionId);
// The option id and the value (raw JSON) that set a model, mode or effort, if the agent offers it.
std::optional<std::pair<std::string, std::string>> FindConfigValue(const std::string& configOptionsJSON,
                                                                     const std::vector<std::string>& names,
                                                                     const std::string& want);
std::optional<std::string> FindMode(const std::string& modesJSON, const std::string& want);

}  // namespace vantrel::cmd
