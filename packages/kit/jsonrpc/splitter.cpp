#include "packages/kit/jsonrpc/splitter.h"

#include "packages/kit/strings.h"

#include <boost/json/basic_parser_impl.hpp>

namespace kit::jsonrpc {

namespace {

namespace json = boost::json;

// Validates without building a value: only where a value ends matters here.
struct NullHandler {
  constexpr static std::size_t max_object_size = std::size_t(-1);
  constexpr static std::size_t max_array_size = std::size_t(-1);
  constexpr static std::size_t max_key_size = std::size_t(-1);
  constexpr static std::size_t max_string_size = std::size_t(-1);
  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }
  bool on_array_begin(json::error_code&) { return true; }
  bool on_array_end(std::size_t, json::error_code&) { return true; }
  bool on_object_begin(json::error_code&) { return true; }
  bool on_object_end(std::size_t, json::error_code&) { return true; }
  bool on_string_part(json::string_view, std::size_t, json::error_code&) { return true; }
  bool on_string(json::string_view, std::size_t, json::error_code&) { return true; }
  bool on_key_part(json::string_view, std::size_t, json::error_code&) { return true; }
  bool on_key(json::string_view, std::size_t, json::error_code&) { return true; }
  bool on_number_part(json::string_view, json::error_code&) { return true; }
  bool on_int64(int64_t, json::string_view, json::error_code&) { return true; }
  bool on_uint64(uint64_t, json::string_view, json::error_code&) { return true; }
  bool on_double(double, json::string_view, json::error_code&) { return true; }
  bool on_bool(bool, json::error_code&) { return true; }
  bool on_null(json::error_code&) { return true; }
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }
};

json::parse_options options() {
  json::parse_options o;
  o.max_depth = 4096;
  return o;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

struct Splitter::Parser {
  json::basic_parser<NullHandler> p{options()};
};

Splitter::Splitter(Sink onValue, Sink onGarbage, size_t maxValue, SizeSink onTooLarge)
    : onValue_(std::move(onValue)),
      onGarbage_(std::move(onGarbage)),
      maxValue_(maxValue),
      onTooLarge_(std::move(onTooLarge)),
      parser_(std::make_unique<Parser>()) {}

Splitter::~Splitter() = default;

void Splitter::garbage(std::string text) {
  text = std::string(kit::TrimSpace(text));
  if (!text.empty() && onGarbage_) onGarbage_(std::move(text));
}

void Splitter::Feed(std::string_view data) {
  while (!data.empty()) {
    if (skipping_) {
      size_t nl = data.find('\n');
      auto keep = [&](std::string_view part) {
        if (skipped_.size() < kGarbageKept) skipped_.append(part.substr(0, kGarbageKept - skipped_.size()));
      };
      if (nl == std::string_view::npos) {
        keep(data);
        return;
      }
      keep(data.substr(0, nl));
      data.remove_prefix(nl + 1);
      skipping_ = false;
      garbage(std::move(skipped_));
      skipped_.clear();
      continue;
    }
    if (!inValue_) {
      size_t i = 0;
      while (i < data.size() && isSpace(data[i])) i++;
      data.remove_prefix(i);
      if (data.empty()) return;
      inValue_ = true;
      dropping_ = false;
      dropped_ = 0;
      value_.clear();
    }
    json::error_code ec;
    size_t n = parser_->p.write_some(true, data.data(), data.size(), ec);
    if (ec) {
      // Not JSON: drop this value's bytes and the rest of the line.
      parser_->p.reset();
      inValue_ = false;
      skipping_ = true;
      skipped_ = value_.substr(0, kGarbageKept);
      value_.clear();
      dropping_ = false;
      continue;
    }
    if (!dropping_ && value_.size() + n > maxValue_) {
      // Past the limit the value is only validated to find its end.
      dropping_ = true;
      dropped_ = value_.size();
      std::string().swap(value_);
    }
    if (dropping_) {
      dropped_ += n;
    } else {
      value_.append(data.substr(0, n));
    }
    data.remove_prefix(n);
    if (parser_->p.done()) {
      parser_->p.reset();
      inValue_ = false;
      if (dropping_) {
        dropping_ = false;
        if (onTooLarge_) onTooLarge_(dropped_);
      } else {
        onValue_(std::string(kit::TrimSpace(value_)));
      }
      value_.clear();
    }
  }
}

void Splitter::Finish() {
  if (inValue_) {
    // A number at the very end is complete once the stream ends.
    json::error_code ec;
    parser_->p.write_some(false, nullptr, 0, ec);
    if (dropping_) {
      if (onTooLarge_) onTooLarge_(dropped_);
    } else if (!ec && parser_->p.done()) {
      onValue_(std::string(kit::TrimSpace(value_)));
    } else {
      garbage(std::move(value_));
    }
  } else if (skipping_) {
    garbage(std::move(skipped_));
  }
  parser_->p.reset();
  value_.clear();
  skipped_.clear();
  inValue_ = skipping_ = dropping_ = false;
}

}  // namespace kit::jsonrpc
