#pragma once

// Why the application state could not be built: the part that failed, and its text as shown.

#include <ostream>
#include <string>
#include <utility>

namespace brindlecrest::desktop {

struct StateError {
  enum class Kind { Database, ChunkStore, Folder, HttpClient };
  Kind kind = Kind::Folder;
  std::string text;

  static StateError of(Kind kind, std::string text) { return StateError{kind, std::move(text)}; }
  const std::string& display() const { return text; }
  friend std::ostream& operator<<(std::ostream& out, const StateError& e) { return out << e.text; }
};

}  // namespace brindlecrest::desktop
