#pragma once
// Header fields: names compared without regard to case, order and repeats kept.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kit::http {

class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  // The first value of name, or "" when there is none.
  std::string Get(std::string_view name) const;
  std::vector<std::string> Values(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Replaces every value of name with one.
  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value);
  void Del(std::string_view name);
  bool empty() const { return fields_.empty(); }
  size_t size() const { return fields_.size(); }
  std::vector<Field>::const_iterator begin() const { return fields_.begin(); }
  std::vector<Field>::const_iterator end() const { return fields_.end(); }

 private:
  std::vector<Field> fields_;
};

// True when a and b are equal without regard to ASCII case.
bool EqualFold(std::string_view a, std::string_view b);
// True when the comma-separated header value holds token (case-insensitive), as in
// "Connection: keep-alive, Upgrade".
bool HasToken(std::string_view value, std::string_view token);

}  // namespace kit::http
