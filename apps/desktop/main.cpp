#include <fmt/core.h>

#include "core/version.hpp"

int main() {
  fmt::print("{} {}\n", brindlecrest::core::kProductName, brindlecrest::core::kVersion);
  return 0;
}
