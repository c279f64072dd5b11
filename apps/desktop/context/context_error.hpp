#pragma once

#include <cstdint>
#include <string>

namespace brindlecrest::desktop::context {

// Why the application's context (its configuration, version and permissions) cannot be built;
// `display()` is the text the start-up prints.
struct ContextError {
  enum class Kind : std::uint8_t {
    RelativeUrl,      // text: the development address
    EmptyBuild,       // text: the version
    EmptyPreRelease,  // text: the version
    NotSemver,        // text: the version
    UnclosedClass,    // text: the label pattern
    Thread,           // text: why the builder's thread cannot be made
    Exception,        // text: what the builder threw
  };
  Kind kind = Kind::Exception;
  std::string text;

  std::string display() const {
    switch (kind) {
      case Kind::RelativeUrl:
        return "relative URL without a base: " + text;
      case Kind::EmptyBuild:
        return "empty build metadata in version " + text;
      case Kind::EmptyPreRelease:
        return "empty pre-release in version " + text;
      case Kind::NotSemver:
        return "not a semantic version: " + text;
      case Kind::UnclosedClass:
        return "unclosed character class in label pattern: " + text;
      case Kind::Thread:
        return "unable to create thread with 8MiB stack: " + text;
      case Kind::Exception:
        return text;
    }
    return text;
  }
};

}  // namespace brindlecrest::desktop::context
