#pragma once

// One front-end call as a window shell hands it to the dispatcher: the command name, the
// payload, the calling window and the one-shot way back.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "desktop/dto/app_error.hpp"

namespace brindlecrest::desktop::ipc {

// The payload: a JSON object keyed by the front-end argument names, or raw bytes.
struct Payload {
  enum class Kind { Json, Bytes };
  Kind kind = Kind::Json;
  std::string data;

  static Payload json(std::string text) { return {Kind::Json, std::move(text)}; }
  static Payload bytes(std::string raw) { return {Kind::Bytes, std::move(raw)}; }
};

// What a call is answered with: the reply's JSON text, or the error's JSON text.
struct Answer {
  bool ok = false;
  std::string json;
};

// Answers a call at most once. A responder dropped unanswered (its command ended by an
// exception, or the runtime stopped before it ran) answers an `Internal` error, so that no
// caller waits forever; `disarm` lets the shell answer itself instead.
class Responder {
 public:
  using Sink = std::function<void(Answer)>;

  Responder() = default;
  Responder(std::string command, Sink sink) : command_(std::move(command)), sink_(std::move(sink)) {}
  Responder(Responder&& other) noexcept : command_(std::move(other.command_)), sink_(std::move(other.sink_)) {
    other.sink_ = nullptr;
  }
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void resolve(std::string reply_json);
  void reject(const dto::AppErrorDto& error);
  void disarm() { sink_ = nullptr; }
  bool answered() const { return !sink_; }

 private:
  void answer(Answer a);
  std::string command_;
  Sink sink_;
};

struct Call {
  std::string command;
  Payload payload;
  std::string window = "main";  // the label of the calling window
  Responder responder;
  // Where a task command runs: a shell hands in its connection's strand, so that one caller's
  // reading, commands and replies stay on one thread instead of hopping between workers. Empty:
  // the runtime's pool.
  boost::asio::any_io_executor executor;
};

}  // namespace brindlecrest::desktop::ipc
