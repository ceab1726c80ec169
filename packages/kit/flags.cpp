#include "packages/kit/flags.h"

#include <cerrno>
#include <climits>
#include <stdexcept>

#include "packages/kit/error.h"
#include "packages/kit/fd.h"
#include "packages/kit/format.h"
#include "packages/kit/task.h"

namespace kit {

namespace {

const Error kParseError("parse error", ErrorKind::Invalid);
const Error kRangeError("value out of range", ErrorKind::Invalid);

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool underscoreOK(std::string_view s) {
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); i++) {
    if ((s[i] >= '0' && s[i] <= '9') || (hex && lower(s[i]) >= 'a' && lower(s[i]) <= 'f')) {
      saw = '0';
      continue;
    }
    if (s[i] == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

class StringValue : public FlagValue {
 public:
  explicit StringValue(std::string* p) : p_(p) {}
  void Set(std::string_view s) override { *p_ = std::string(s); }
  std::string String() const override { return *p_; }
  std::string_view TypeName() const override { return "string"; }

 private:
  std::string* p_;
};

class BoolValue : public FlagValue {
 public:
  explicit BoolValue(bool* p) : p_(p) {}
  void Set(std::string_view s) override {
    *p_ = false;  // as Go leaves it when the text is refused
    *p_ = ParseBool(s);
  }
  std::string String() const override { return *p_ ? "true" : "false"; }
  bool IsBool() const override { return true; }
  std::string_view TypeName() const override { return ""; }
  std::string ZeroString() const override { return "false"; }

 private:
  bool* p_;
};

template <class T>
class IntValue : public FlagValue {
 public:
  explicit IntValue(T* p) : p_(p) {}
  void Set(std::string_view s) override {
    // Go leaves 0 behind for text that is not a number and the nearest limit for one too large.
    *p_ = 0;
    int64_t v;
    try {
      v = ParseIntFlag(s);
    } catch (const Error& e) {
      if (std::string_view(e.what()) == kRangeError.what()) {
        *p_ = !s.empty() && s[0] == '-' ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
      }
      throw;
    }
    if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) {
      *p_ = v < 0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
      throw kRangeError;
    }
    *p_ = T(v);
  }
  std::string String() const override { return std::to_string(*p_); }
  std::string_view TypeName() const override { return "int"; }
  std::string ZeroString() const override { return "0"; }

 private:
  T* p_;
};

class DurationValue : public FlagValue {
 public:
  explicit DurationValue(std::chrono::nanoseconds* p) : p_(p) {}
  void Set(std::string_view s) override {
    try {
      *p_ = ParseDuration(s);
    } catch (const Error&) {
      *p_ = std::chrono::nanoseconds(0);
      throw kParseError;
    }
  }
  std::string String() const override { return FormatDuration(*p_); }
  std::string_view TypeName() const override { return "duration"; }
  std::string ZeroString() const override { return "0s"; }

 private:
  std::chrono::nanoseconds* p_;
};

class FuncValue : public FlagValue {
 public:
  explicit FuncValue(std::function<void(std::string_view)> fn) : fn_(std::move(fn)) {}
  void Set(std::string_view s) override { fn_(s); }
  std::string String() const override { return ""; }

 private:
  std::function<void(std::string_view)> fn_;
};

// The listing's type word: a `back-quoted` word in the help (the quotes then dropped from the
// help), else the value's type.
std::pair<std::string, std::string> unquoteUsage(const Flag& f) {
  const std::string& usage = f.usage;
  auto i = usage.find('`');
  if (i != std::string::npos) {
    auto j = usage.find('`', i + 1);
    if (j != std::string::npos) {
      std::string name = usage.substr(i + 1, j - i - 1);
      return {name, usage.substr(0, i) + name + usage.substr(j + 1)};
    }
  }
  return {std::string(f.value->TypeName()), usage};
}

std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  size_t pos = 0;
  for (;;) {
    auto k = s.find(from, pos);
    if (k == std::string_view::npos) break;
    out.append(s.substr(pos, k - pos));
    out.append(to);
    pos = k + from.size();
  }
  out.append(s.substr(pos));
  return out;
}

}  // namespace

bool ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  throw kParseError;
}

int64_t ParseIntFlag(std::string_view s0) {
  std::string_view s = s0;
  if (s.empty()) throw kParseError;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) throw kParseError;
  unsigned base = 10;
  if (s[0] == '0') {
    if (s.size() >= 3 && lower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  bool underscores = false;
  bool overflow = false;
  uint64_t n = 0;
  for (char c : s) {
    unsigned d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = unsigned(c - '0');
    } else if (lower(c) >= 'a' && lower(c) <= 'z') {
      d = unsigned(lower(c) - 'a' + 10);
    } else {
      throw kParseError;
    }
    if (d >= base) throw kParseError;
    if (overflow) continue;
    if (n > UINT64_MAX / base || n * base > UINT64_MAX - d) {
      overflow = true;
      continue;
    }
    n = n * base + d;
  }
  if (underscores && !underscoreOK(s0)) throw kParseError;
  if (overflow) throw kRangeError;
  constexpr uint64_t cutoff = uint64_t(1) << 63;
  if (!neg && n >= cutoff) throw kRangeError;
  if (neg && n > cutoff) throw kRangeError;
  return neg ? int64_t(~n + 1) : int64_t(n);
}

FlagSet::FlagSet(std::string name) : name_(std::move(name)) {}

void FlagSet::define(FlagValue* value, const std::string& name, const std::string& usage) {
  if (name.empty() || name[0] == '-' || name.find('=') != std::string::npos) {
    throw std::logic_error("flag " + Quote(name) + " begins with - or contains =");
  }
  if (formal_.count(name)) {
    throw std::logic_error(name_.empty() ? "flag redefined: " + name : name_ + " flag redefined: " + name);
  }
  formal_.emplace(name, Flag{name, usage, value->String(), value});
}

void FlagSet::Var(std::unique_ptr<FlagValue> value, const std::string& name, const std::string& usage) {
  FlagValue* v = value.get();
  owned_.push_back(std::move(value));
  define(v, name, usage);
}

void FlagSet::StringVar(std::string* p, const std::string& name, const std::string& def,
                        const std::string& usage) {
  *p = def;
  Var(std::make_unique<StringValue>(p), name, usage);
}

void FlagSet::BoolVar(bool* p, const std::string& name, bool def, const std::string& usage) {
  *p = def;
  Var(std::make_unique<BoolValue>(p), name, usage);
}

void FlagSet::IntVar(int64_t* p, const std::string& name, int64_t def, const std::string& usage) {
  *p = def;
  Var(std::make_unique<IntValue<int64_t>>(p), name, usage);
}

void FlagSet::IntVar(int* p, const std::string& name, int def, const std::string& usage) {
  *p = def;
  Var(std::make_unique<IntValue<int>>(p), name, usage);
}

void FlagSet::DurationVar(std::chrono::nanoseconds* p, const std::string& name, std::chrono::nanoseconds def,
                          const std::string& usage) {
  *p = def;
  Var(std::make_unique<DurationValue>(p), name, usage);
}

void FlagSet::Func(const std::string& name, const std::string& usage, std::function<void(std::string_view)> fn) {
  Var(std::make_unique<FuncValue>(std::move(fn)), name, usage);
}

std::string* FlagSet::String(const std::string& name, const std::string& def, const std::string& usage) {
  strings_.push_back(std::make_unique<std::string>());
  StringVar(strings_.back().get(), name, def, usage);
  return strings_.back().get();
}

bool* FlagSet::Bool(const std::string& name, bool def, const std::string& usage) {
  bools_.push_back(std::make_unique<bool>());
  BoolVar(bools_.back().get(), name, def, usage);
  return bools_.back().get();
}

int64_t* FlagSet::Int(const std::string& name, int64_t def, const std::string& usage) {
  ints_.push_back(std::make_unique<int64_t>());
  IntVar(ints_.back().get(), name, def, usage);
  return ints_.back().get();
}

std::chrono::nanoseconds* FlagSet::Duration(const std::string& name, std::chrono::nanoseconds def,
                                            const std::string& usage) {
  durations_.push_back(std::make_unique<std::chrono::nanoseconds>());
  DurationVar(durations_.back().get(), name, def, usage);
  return durations_.back().get();
}

const Flag* FlagSet::Lookup(const std::string& name) const {
  auto it = formal_.find(name);
  return it == formal_.end() ? nullptr : &it->second;
}

void FlagSet::Set(const std::string& name, const std::string& value) {
  auto it = formal_.find(name);
  if (it == formal_.end()) throw Error("no such flag -" + name, ErrorKind::Invalid);
  it->second.value->Set(value);
  actual_[name] = true;
}

std::vector<const Flag*> FlagSet::Flags() const {
  std::vector<const Flag*> out;
  for (auto& [name, f] : formal_) out.push_back(&f);
  return out;
}

void FlagSet::SetOutput(std::function<void(std::string_view)> out) { out_ = std::move(out); }

void FlagSet::Write(std::string_view text) const {
  if (out_) {
    out_(text);
    return;
  }
  IgnoreFailure("standard error is where failures would go", [&] { WriteAll(2, text, "standard error"); });
}

std::string FlagSet::Defaults() const {
  std::string out;
  for (auto& [name, f] : formal_) {
    std::string b = "  -" + f.name;
    auto [type, usage] = unquoteUsage(f);
    if (!type.empty()) b += " " + type;
    // A one-letter flag without a type word keeps its help on the same line.
    if (b.size() <= 4) {
      b += "\t";
    } else {
      b += "\n    \t";
    }
    b += replaceAll(usage, "\n", "\n    \t");
    if (f.defValue != f.value->ZeroString()) {
      if (dynamic_cast<const StringValue*>(f.value)) {
        b += " (default " + Quote(f.defValue) + ")";
      } else {
        b += " (default " + f.defValue + ")";
      }
    }
    out += b;
    out += '\n';
  }
  return out;
}

void FlagSet::PrintDefaults() const { Write(Defaults()); }

void FlagSet::Usage() const {
  if (usage_) {
    usage_();
    return;
  }
  Write(name_.empty() ? std::string("Usage:\n") : "Usage of " + name_ + ":\n");
  PrintDefaults();
}

void FlagSet::fail(const std::string& message) {
  Write(message + "\n");
  Usage();
  throw Error(message, ErrorKind::Invalid);
}

void FlagSet::Parse(const std::vector<std::string>& args) {
  parsed_ = true;
  args_ = args;
  while (parseOne()) {
  }
}

bool FlagSet::parseOne() {
  if (args_.empty()) return false;
  const std::string s = args_.front();
  if (s.size() < 2 || s[0] != '-') return false;
  size_t minuses = 1;
  if (s[1] == '-') {
    minuses++;
    if (s.size() == 2) {  // "--" ends the flags
      args_.erase(args_.begin());
      return false;
    }
  }
  std::string name = s.substr(minuses);
  if (name.empty() || name[0] == '-' || name[0] == '=') fail("bad flag syntax: " + s);

  args_.erase(args_.begin());
  bool hasValue = false;
  std::string value;
  if (auto eq = name.find('=', 1); eq != std::string::npos) {
    value = name.substr(eq + 1);
    hasValue = true;
    name.resize(eq);
  }
  auto it = formal_.find(name);
  if (it == formal_.end()) {
    if (name == "help" || name == "h") {
      Usage();
      throw HelpRequested();
    }
    fail("flag provided but not defined: -" + name);
  }
  FlagValue* v = it->second.value;
  if (v->IsBool()) {
    try {
      v->Set(hasValue ? value : "true");
    } catch (const std::exception& e) {
      if (hasValue) fail("invalid boolean value " + Quote(value) + " for -" + name + ": " + e.what());
      fail("invalid boolean flag " + name + ": " + e.what());
    }
  } else {
    if (!hasValue && !args_.empty()) {
      hasValue = true;
      value = args_.front();
      args_.erase(args_.begin());
    }
    if (!hasValue) fail("flag needs an argument: -" + name);
    try {
      v->Set(value);
    } catch (const std::exception& e) {
      fail("invalid value " + Quote(value) + " for flag -" + name + ": " + e.what());
    }
  }
  actual_[name] = true;
  return true;
}

}  // namespace kit
