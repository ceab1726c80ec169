#include "vantrel/cmd/vantrel/ask.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <sstream>

#include "packages/kit/error.h"
#include "vantrel/internal/wire/json.h"

namespace vantrel::cmd {
namespace {

// ask finds its permission requests among the daemon's pending ones by these keys.
TEST(Ask, RequestKeysMatchTheDaemons) {
  struct {
    const char* raw;
    const char* key;
  } cases[] = {{"7", "7"},         {"\"7\"", "7"},         {"1000000", "1e+06"}, {"123456", "123456"},
               {"1.5", "1.5"},     {"\"abc\"", "abc"},     {"0", "0"},           {"1234567", "1.234567e+06"},
               {"0.0001", "0.0001"}, {"0.00001", "1e-05"}, {"not json", "not json"}};
  for (const auto& c : cases) EXPECT_EQ(wire::requestID(c.raw), c.key) << c.raw;
}

TEST(Ask, ImagesToTry) {
  struct Case {
    const char* flag;
    const char* env;  // nullptr: unset
    std::vector<std::string> want;
    bool explicitImages;
  } cases[] = {
      {"codex", "claude", {"codex"}, true},
      {"", " codex ", {"codex"}, true},
      {"", "codex, ,opencode", {"codex", "opencode"}, false},
      {"", nullptr, {"claude", "codex", "opencode", "antigravity"}, false},
      {"", " , ", {"claude", "codex", "opencode", "antigravity"}, false},
  };
  for (const auto& c : cases) {
    if (c.env) setenv("VANTREL_IMAGE", c.env, 1);
    else unsetenv("VANTREL_IMAGE");
    bool explicitImages = false;
    EXPECT_EQ(AskImages(c.flag, explicitImages), c.want) << c.flag << "/" << (c.env ? c.env : "-");
    EXPECT_EQ(explicitImages, c.explicitImages) << c.flag << "/" << (c.env ? c.env : "-");
  }
  unsetenv("VANTREL_IMAGE");
}

TEST(Ask, Prompts) {
  std::istringstream piped("data\n\n");
  EXPECT_EQ(ReadPrompt({"summarise", "this"}, false, piped), "summarise this\n\n<stdin>\ndata\n</stdin>");
  std::istringstream empty("");
  EXPECT_EQ(ReadPrompt({"just", "words"}, false, empty), "just words");
  std::istringstream unused("ignored");
  EXPECT_EQ(ReadPrompt({"hi"}, true, unused), "hi");
  std::istringstream whole("  the question \n");
  EXPECT_EQ(ReadPrompt({"-"}, false, whole), "the question");

  struct Case {
    std::vector<std::string> words;
    bool terminal;
    const char* input;
    const char* message;
  } failures[] = {
      {{}, true, "", "usage: vantrel ask [OPTIONS] PROMPT (or \"-\" to read it from stdin)"},
      {{"-"}, false, " \n ", "the prompt is empty"},
  };
  for (const auto& f : failures) {
    std::istringstream in(f.input);
    try {
      ReadPrompt(f.words, f.terminal, in);
      ADD_FAILURE() << f.message;
    } catch (const kit::Error& e) {
      EXPECT_EQ(std::string(e.what()), f.message);
    }
  }
}

TEST(Ask, BodiesToTheDaemon) {
  EXPECT_EQ(PromptParams("a <b>\n\"c\""), R"({"prompt":[{"type":"text","text":"a \u003cb\u003e\n\"c\""}]})");
  EXPECT_EQ(PermissionAnswer("7", "allow&once"),
            R"({"jsonrpc":"2.0","id":7,"result":{"outcome":{"outcome":"selected","optionId":"allow\u0026once"}}})");
  EXPECT_EQ(PermissionAnswer("\"r-1\"", ""), R"({"jsonrpc":"2.0","id":"r-1","result":{"outcome":{"outcome":"cancelled"}}})");
}

TEST(Ask, RejectOption) {
  struct {
    const char* options;
    const char* want;
  } cases[] = {
      {R"([{"optionId":"a","kind":"allow_once"},{"optionId":"r2","kind":"reject_always"},{"optionId":"r1","kind":"reject_once"}])",
       "r1"},
      {R"([{"optionId":"a","kind":"allow_once"},{"optionId":"r2","kind":"reject_always"}])", "r2"},
      {R"([{"optionId":"yes","name":"Yes"},{"optionId":"x","name":"Decline"}])", "x"},
      {R"([{"optionId":"yes"},{"optionId":"nope-never"}])", "nope-never"},
      {R"([{"optionId":"allow"}])", ""},
      {"not json", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(RejectOptionID(c.options), c.want) << c.options;
}

TEST(Ask, ConfigValues) {
  std::string options = R"([
    {"id":"other","category":"model","options":[{"value":"fast","name":"Fast"}]},
    {"id":"effort","options":[{"name":"group","options":[{"value":"high","name":"High"}]},{"value":3,"name":"Three"}]},
    {"id":"model","options":[{"value":"opus-4","name":"Opus"}]}
  ])";
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(FindConfigValue(options, {"model"}, "fast"), P("other", "\"fast\""));
  EXPECT_EQ(FindConfigValue(options, {"model"}, "OPUS"), P("model", "\"opus-4\""));
  EXPECT_EQ(FindConfigValue(options, {"reasoning_effort", "effort"}, "high"), P("effort", "\"high\""));
  EXPECT_EQ(FindConfigValue(options, {"effort"}, "3"), P("effort", "3"));
  EXPECT_FALSE(FindConfigValue(options, {"model"}, "sonnet"));
  EXPECT_FALSE(FindConfigValue("null", {"model"}, "x"));

  std::string modes = R"({"currentModeId":"a","availableModes":[{"id":"plan","name":"Plan Mode"},{"id":"code","name":"Code"}]})";
  EXPECT_EQ(FindMode(modes, "plan"), std::optional<std::string>("plan"));
  EXPECT_EQ(FindMode(modes, "code"), std::optional<std::string>("code"));
  EXPECT_EQ(FindMode(modes, "plan mode"), std::optional<std::string>("plan"));
  EXPECT_FALSE(FindMode(modes, "Plan"));
}

}  // namespace
}  // namespace vantrel::cmd
