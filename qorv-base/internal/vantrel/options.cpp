#include "qorv-base/internal/vantrel/options.h"

#include <charconv>
#include <cmath>

#include "packages/kit/format.h"
#include "packages/kit/strings.h"
#include "packages/kit/task.h"
#include "packages/kit/unicode.h"

namespace qorv::vantrel {

namespace {

// An option, or one choice or group of choices in it, as the agent wrote them: every member
// kept as its text, since agents put any kind of value there.
struct optionRecord {
  kit::RawJSON id{};
  kit::RawJSON category{};
  kit::RawJSON name{};
  kit::RawJSON value{};
  kit::RawJSON currentValue{};
  kit::RawJSON options{};

  static constexpr auto jsonFields = std::tuple{
      kit::Field("id", &optionRecord::id),       kit::Field("category", &optionRecord::category),
      kit::Field("name", &optionRecord::name),   kit::Field("value", &optionRecord::value),
      kit::Field("currentValue", &optionRecord::currentValue), kit::Field("options", &optionRecord::options),
  };
};

bool present(const kit::RawJSON& v) { return !v.empty(); }

// A member's text when it is a JSON string, else "".
std::string textOf(const kit::RawJSON& v) { return kit::StringValue(v.text).value_or(""); }

// A value the way a generic JSON reader and its printer show it (Go's %v).
std::string plainText(const kit::RawJSON& v) {
  std::string_view t = kit::TrimSpace(v.text);
  if (t.empty()) return "";
  switch (t.front()) {
    case '"':
      return textOf(v);
    case 't':
    case 'f':
      return std::string(t);
    case 'n':
      return "<nil>";
    case '{':
    case '[':
      return kit::CompactJSON(t);
    default: {
      double d = 0;
      if (!kit::IgnoreFailure("a value that is no number shows as it is", [&] { d = kit::FromJSON<double>(t); }))
        return std::string(t);
      return kit::FormatFloat(d);
    }
  }
}

// The objects of a JSON array; none when the text is not an array of objects.
std::vector<optionRecord> objectsOf(const kit::RawJSON& raw, bool all) {
  std::vector<kit::RawJSON> elements;
  if (raw.empty() || !kit::IgnoreFailure("a value that is no array holds no options",
                                         [&] { elements = kit::FromJSON<std::vector<kit::RawJSON>>(raw.text); }))
    return {};
  std::vector<optionRecord> out;
  for (const auto& e : elements) {
    optionRecord o;
    if (!kit::IsObject(e.text) || !kit::IgnoreFailure("an entry that is no object is no option",
                                                      [&] { o = kit::FromJSON<optionRecord>(e.text); })) {
      if (all) return {};
      continue;
    }
    out.push_back(std::move(o));
  }
  return out;
}

// The option objects; none when the text is not a JSON array of objects.
std::vector<optionRecord> options(std::string_view raw) { return objectsOf(kit::RawJSON(std::string(raw)), true); }

bool matches(const optionRecord& o, const std::vector<std::string>& ids) {
  std::string id = textOf(o.id), category = textOf(o.category);
  for (auto& want : ids) {
    if (id == want || category == want) return true;
  }
  return false;
}

bool isChoice(const optionRecord& o) { return !present(o.options) || present(o.value); }

// Every choice under choices, depth first, groups in place.
template <class F>
bool walk(const kit::RawJSON& choices, F&& visit) {
  for (auto& o : objectsOf(choices, false)) {
    if (isChoice(o)) {
      if (visit(o)) return true;
    } else if (walk(o.options, visit)) {
      return true;
    }
  }
  return false;
}

std::string valueText(const optionRecord& choice) { return plainText(choice.value); }

std::string nameOf(const optionRecord& choice, const std::string& value) {
  std::string n = textOf(choice.name);
  return n.empty() ? value : n;
}

std::string currentText(const optionRecord& option) {
  return present(option.currentValue) && option.currentValue.text != "null" ? plainText(option.currentValue) : "";
}

std::vector<ModelOption> flatten(const optionRecord& option) {
  std::vector<ModelOption> out;
  std::string current = currentText(option);
  walk(option.options, [&](const optionRecord& c) {
    std::string v = valueText(c);
    out.push_back({v, nameOf(c, v), v == current});
    return false;
  });
  return out;
}

// Maximal runs of letters and decimal digits.
std::vector<std::string> modelFields(std::string_view s) {
  std::vector<std::string> words;
  std::string cur;
  for (size_t i = 0; i < s.size();) {
    auto r = kit::DecodeRune(s, i);
    bool keep = kit::IsLetterOrDigit(r.r);
    if (keep) {
      cur.append(s.substr(i, r.width));
    } else if (!cur.empty()) {
      words.push_back(std::move(cur));
      cur.clear();
    }
    i += r.width;
  }
  if (!cur.empty()) words.push_back(std::move(cur));
  return words;
}

}  // namespace

ChoiceList Choices(std::string_view rawOptions, const std::vector<std::string>& ids) {
  for (auto& o : options(rawOptions)) {
    if (!matches(o, ids)) continue;
    ChoiceList out;
    out.choices = flatten(o);
    for (auto& c : out.choices) {
      if (c.current) {
        out.current = c.value;
        break;
      }
    }
    return out;
  }
  return {};
}

bool ConfigSelected(std::string_view rawOptions, const std::vector<std::string>& ids, std::string_view wanted) {
  wanted = kit::TrimSpace(wanted);
  if (wanted.empty()) return true;
  for (auto& c : Choices(rawOptions, ids).choices) {
    if (c.current) return c.value == wanted || kit::EqualFold(c.name, wanted);
  }
  return false;
}

std::optional<ConfigMatch> MatchConfig(std::string_view rawOptions, const std::vector<std::string>& ids,
                                       std::string_view wanted) {
  wanted = kit::TrimSpace(wanted);
  if (wanted.empty()) return std::nullopt;
  for (auto& o : options(rawOptions)) {
    if (!matches(o, ids)) continue;
    std::string id = textOf(o.id);
    if (id.empty() && !ids.empty()) id = ids.front();
    std::optional<ConfigMatch> hit;
    walk(o.options, [&](const optionRecord& c) {
      std::string v = valueText(c);
      if (v == wanted || kit::EqualFold(textOf(c.name), wanted)) {
        hit = ConfigMatch{id, present(c.value) ? kit::CompactJSON(c.value.text) : "null"};
        return true;
      }
      return false;
    });
    if (hit) return hit;
  }
  return std::nullopt;
}

std::string modelTier(std::string_view name, std::string_view value) {
  std::string text = kit::ToLower(std::string(name) + " " + std::string(value));
  auto has = [&](const char* s) { return text.find(s) != std::string::npos; };
  for (const char* s : {"flash-lite", "flash_lite", "haiku", "mini", "nano"}) {
    if (has(s)) return "small";
  }
  for (const char* s : {"opus", "o1", "o3"}) {
    if (has(s)) return "large";
  }
  if (has("gpt-4o")) return "mid-specific";
  bool sawDefault = false;
  for (auto& w : modelFields(text)) {
    if (w == "max" || w == "pro" || w == "large") return "large";
    if (w == "mid" || w == "flash" || w == "medium" || w == "sonnet") return "mid-specific";
    if (w == "fast" || w == "lite" || w == "small") return "small";
    if (w == "default") sawDefault = true;
  }
  return sawDefault ? "mid" : "";
}

std::optional<std::string> MidTier(const std::vector<ModelOption>& list) {
  const ModelOption* mid = nullptr;
  for (auto& m : list) {
    auto tier = modelTier(m.name, m.value);
    if (tier == "mid-specific") return m.value;
    if (tier == "mid" && !mid) mid = &m;
  }
  if (mid) return mid->value;
  if (list.empty()) return std::nullopt;
  return list[(list.size() - 1) / 2].value;
}

std::optional<std::string> Largest(const std::vector<ModelOption>& list) {
  if (list.empty()) return std::nullopt;
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (modelTier(it->name, it->value) == "large") return it->value;
  }
  return list.back().value;
}

}  // namespace qorv::vantrel
