#pragma once
// A command-line flag parser that behaves as Go's flag package with ContinueOnError: the same
// syntax, the same messages and the same usage listing, byte for byte.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kit {

// What a flag holds. Set throws (any std::exception) to refuse a value; its text becomes the
// reason in "invalid value "v" for flag -x: <reason>".
class FlagValue {
 public:
  virtual ~FlagValue() = default;
  virtual void Set(std::string_view text) = 0;
  virtual std::string String() const = 0;
  // A true-or-false flag takes no separate argument ("-v", "-v=false").
  virtual bool IsBool() const { return false; }
  // The word shown after the flag's name in the listing when its help has no `back-quoted` word.
  virtual std::string_view TypeName() const { return "value"; }
  // String() of a fresh value; a default equal to it is not shown in the listing.
  virtual std::string ZeroString() const { return ""; }
};

struct Flag {
  std::string name;
  std::string usage;
  std::string defValue;  // the value's text when it was defined
  FlagValue* value;
};

class FlagSet {
 public:
  explicit FlagSet(std::string name = "");
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  const std::string& Name() const { return name_; }

  // Flags whose storage the set owns; the pointers stay valid as long as the set.
  std::string* String(const std::string& name, const std::string& def, const std::string& usage);
  bool* Bool(const std::string& name, bool def, const std::string& usage);
  int64_t* Int(const std::string& name, int64_t def, const std::string& usage);
  std::chrono::nanoseconds* Duration(const std::string& name, std::chrono::nanoseconds def,
                                     const std::string& usage);

  // Flags that write into the caller's variables (which get the default at once).
  void StringVar(std::string* p, const std::string& name, const std::string& def, const std::string& usage);
  void BoolVar(bool* p, const std::string& name, bool def, const std::string& usage);
  void IntVar(int64_t* p, const std::string& name, int64_t def, const std::string& usage);
  void IntVar(int* p, const std::string& name, int def, const std::string& usage);
  void DurationVar(std::chrono::nanoseconds* p, const std::string& name, std::chrono::nanoseconds def,
                   const std::string& usage);
  // fn is called with each value given; it throws to refuse one.
  void Func(const std::string& name, const std::string& usage, std::function<void(std::string_view)> fn);
  // Any other kind of value; the set takes ownership.
  void Var(std::unique_ptr<FlagValue> value, const std::string& name, const std::string& usage);

  // Parses args (without the program or command word). Stops at the first argument that is not
  // a flag, a lone "-" included, and after "--". On a bad flag it writes the message and the
  // usage to the output and throws kit::Error (kind Invalid) with the message; "-h" and "-help",
  // when not defined, write the usage and throw kit::HelpRequested().
  void Parse(const std::vector<std::string>& args);
  bool Parsed() const { return parsed_; }

  // The arguments left after the flags.
  const std::vector<std::string>& Args() const { return args_; }
  size_t NArg() const { return args_.size(); }
  std::string Arg(size_t i) const { return i < args_.size() ? args_[i] : std::string(); }

  // True when the flag was given on the command line (Go's Visit).
  bool IsSet(const std::string& name) const { return actual_.count(name) > 0; }
  const Flag* Lookup(const std::string& name) const;
  // Sets a flag as if it had been given; throws kit::Error "no such flag -x" or the value's error.
  void Set(const std::string& name, const std::string& value);
  // Every flag, sorted by name.
  std::vector<const Flag*> Flags() const;

  // Where messages and the usage go (standard error by default).
  void SetOutput(std::function<void(std::string_view)> out);
  void Write(std::string_view text) const;
  // Replaces the usage that errors and help print ("Usage of NAME:" and the listing).
  void SetUsage(std::function<void()> usage) { usage_ = std::move(usage); }
  // Writes the listing of every flag, as Go's PrintDefaults.
  void PrintDefaults() const;
  std::string Defaults() const;
  // Writes the usage: the custom one when set, else "Usage of NAME:\n" and the listing.
  void Usage() const;

 private:
  bool parseOne();
  [[noreturn]] void fail(const std::string& message);
  void define(FlagValue* value, const std::string& name, const std::string& usage);

  std::string name_;
  bool parsed_ = false;
  std::vector<std::string> args_;
  std::map<std::string, Flag> formal_;
  std::map<std::string, bool> actual_;
  std::vector<std::unique_ptr<FlagValue>> owned_;
  std::vector<std::unique_ptr<std::string>> strings_;
  std::vector<std::unique_ptr<bool>> bools_;
  std::vector<std::unique_ptr<int64_t>> ints_;
  std::vector<std::unique_ptr<std::chrono::nanoseconds>> durations_;
  std::function<void(std::string_view)> out_;
  std::function<void()> usage_;
};

// Go's strconv.ParseBool: 1 t T TRUE true True / 0 f F FALSE false False; throws otherwise.
bool ParseBool(std::string_view s);
// Go's strconv.ParseInt(s, 0, 64): decimal, 0x, 0o, 0b, leading-0 octal, digit-separating "_".
// Throws kit::Error "parse error" or "value out of range" (the flag parser's reasons).
int64_t ParseIntFlag(std::string_view s);

}  // namespace kit
