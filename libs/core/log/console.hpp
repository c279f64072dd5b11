#pragma once

#include <cstdio>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/log/log.hpp"

namespace brindlecrest::core::log {

// Colours are on unless NO_COLOR holds a non-empty value (one that is not valid UTF-8 leaves
// them on).
bool color_from_no_color(std::optional<std::string_view> no_color_value);
bool color_from_env();

// Writes each event as one line to a stdio stream, directly on the logging thread.
class ConsoleOutput {
 public:
  ConsoleOutput(std::FILE* out, bool color) : out_(out), color_(color) {}
  void write(const Event& e);
  bool color() const { return color_; }

 private:
  std::mutex mu_;
  std::FILE* out_;
  bool color_;
};

}  // namespace brindlecrest::core::log
