#include "qorv-base/internal/vantrel/options.h"

#include <boost/json.hpp>
#include <charconv>
#include <cmath>

#include "packages/kit/format.h"
#include "packages/kit/strings.h"
#include "packages/kit/unicode.h"

namespace json = boost::json;

namespace qorv::vantrel {

namespace {

// A number the way a generic JSON reader and its printer show it (Go's %v of a float64).
std::string numberText(double v) { return kit::FormatFloat(v); }

std::string plainText(const json::value& v) {
  switch (v.kind()) {
    case json::kind::string:
      return std::string(v.get_string());
    case json::kind::int64:
      return numberText((double)v.get_int64());
    case json::kind::uint64:
      return numberText((double)v.get_uint64());
    case json::kind::double_:
      return numberText(v.get_double());
    case json::kind::bool_:
      return v.get_bool() ? "true" : "false";
    case json::kind::null:
      return "<nil>";
    default:
      return json::serialize(v);
  }
}

std::string textMember(const json::object& o, const char* key) {
  auto* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : "";
}

// The option objects; none when the text is not a JSON array of objects.
json::array options(std::string_view raw) {
  boost::system::error_code ec;
  auto parsed = json::parse(json::string_view(raw.data(), raw.size()), ec);
  if (ec || !parsed.is_array()) return {};
  for (auto& e : parsed.get_array()) {
    if (!e.is_object()) return {};
  }
  return std::move(parsed.get_array());
}

bool matches(const json::object& o, const std::vector<std::string>& ids) {
  std::string id = textMember(o, "id"), category = textMember(o, "category");
  for (auto& want : ids) {
    if (id == want || category == want) return true;
  }
  return false;
}

bool isChoice(const json::object& o) { return !o.contains("options") || o.contains("value"); }

// Every choice object under choices, depth first, groups in place.
template <class F>
bool walk(const json::value* choices, F&& visit) {
  if (!choices || !choices->is_array()) return false;
  for (auto& e : choices->get_array()) {
    if (!e.is_object()) continue;
    auto& o = e.get_object();
    if (isChoice(o)) {
      if (visit(o)) return true;
    } else if (walk(o.if_contains("options"), visit)) {
      return true;
    }
  }
  return false;
}

std::string valueText(const json::object& choice) {
  auto* v = choice.if_contains("value");
  return v ? plainText(*v) : "";
}

std::string nameOf(const json::object& choice, const std::string& value) {
  std::string n = textMember(choice, "name");
  return n.empty() ? value : n;
}

std::string currentText(const json::object& option) {
  auto* c = option.if_contains("currentValue");
  return c && !c->is_null() ? plainText(*c) : "";
}

std::vector<ModelOption> flatten(const json::object& option) {
  std::vector<ModelOption> out;
  std::string current = currentText(option);
  walk(option.if_contains("options"), [&](const json::object& c) {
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
  auto all = options(rawOptions);
  for (auto& e : all) {
    auto& o = e.get_object();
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
  auto all = options(rawOptions);
  for (auto& e : all) {
    auto* o = &e.get_object();
    if (!matches(*o, ids)) continue;
    std::string id = textMember(*o, "id");
    if (id.empty() && !ids.empty()) id = ids.front();
    std::optional<ConfigMatch> hit;
    walk(o->if_contains("options"), [&](const json::object& c) {
      std::string v = valueText(c);
      if (v == wanted || kit::EqualFold(textMember(c, "name"), wanted)) {
        auto* raw = c.if_contains("value");
        hit = ConfigMatch{id, raw ? json::serialize(*raw) : "null"};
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
