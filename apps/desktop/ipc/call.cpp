#include "desktop/ipc/call.hpp"

namespace brindlecrest::desktop::ipc {

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    if (sink_) answer({false, dto::AppErrorDto::internal("The command `" + command_ + "` was dropped").to_json()});
    command_ = std::move(other.command_);
    sink_ = std::move(other.sink_);
    other.sink_ = nullptr;
  }
  return *this;
}

Responder::~Responder() {
  if (sink_) {
    answer({false, dto::AppErrorDto::internal("The command `" + command_ + "` ended without an answer").to_json()});
  }
}

void Responder::resolve(std::string reply_json) { answer({true, std::move(reply_json)}); }

void Responder::reject(const dto::AppErrorDto& error) { answer({false, error.to_json()}); }

void Responder::answer(Answer a) {
  if (!sink_) return;
  auto sink = std::move(sink_);
  sink_ = nullptr;
  sink(std::move(a));
}

}  // namespace brindlecrest::desktop::ipc
