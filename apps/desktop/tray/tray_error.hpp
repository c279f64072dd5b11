#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace brindlecrest::desktop::tray {

// Why the tray icon could not be made or changed; `display()` is the text the log shows.
struct TrayError {
  enum class Kind : std::uint8_t {
    NoHost,       // no status-notifier host on the session bus
    IconFolder,   // text: the folder and why it cannot be made
    ImageSize,    // the image's pixels do not match its size
    ImageWrite,   // text: why the PNG could not be written
    NoItem,       // the status-notifier item could not be made
    Other,        // text: a fake's or platform's own words
  };
  Kind kind = Kind::Other;
  std::string text;

  std::string display() const {
    switch (kind) {
      case Kind::NoHost:
        return "no status-notifier host runs on this desktop's session bus";
      case Kind::IconFolder:
        return "cannot make the tray's icon folder " + text;
      case Kind::ImageSize:
        return "the image's pixels do not match its size";
      case Kind::ImageWrite:
      case Kind::Other:
        return text;
      case Kind::NoItem:
        return "the status-notifier item could not be made";
    }
    return text;
  }
};

// A tray label the front end sent that the menu cannot show.
struct TrayLabelError {
  enum class Kind : std::uint8_t { Empty, TooLong };
  Kind kind = Kind::Empty;
  std::string label;      // the label's key, e.g. `quit_running`
  std::size_t limit = 0;  // characters, for TooLong

  std::string display() const {
    if (kind == Kind::Empty) return "Tray label `" + label + "` is empty";
    return "Tray label `" + label + "` is longer than " + std::to_string(limit) + " characters";
  }
};

}  // namespace brindlecrest::desktop::tray
