/*
 * Keeps log events in memory, or sends them to files, for as long as a scoped object lives. Both
 * classes register a sink through add_tap as the last step of construction and remove it first on
 * destruction, so log() may call it from other threads in between. An event arrives as views into
 * the caller's memory and is copied before it is stored.
 */
#include "core/log/capture.hpp"

#include <tuple>

#include <fmt/format.h>

namespace brindlecrest::core::log {

// With a repeated key the first entry wins. An unsigned 3 comes back as "3", and true as "true".
std::optional<std::string> CapturedEvent::field(std::string_view key) const {
  for (const auto& [k, v] : fields) {
    if (k != key) continue;
    return std::visit(
        [](const auto& x) -> std::string {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, std::string>) {
            return x;
          } else if constexpr (std::is_same_v<T, bool>) {
            return x ? "true" : "false";
          } else {
            return fmt::format("{}", x);
          }
        },
        v);
  }
  return std::nullopt;
}

ScopedCapture::ScopedCapture(Level min_level, std::string target_prefix)
    : min_level_(min_level), prefix_(std::move(target_prefix)) {
  detail::add_tap(this);
}

ScopedCapture::~ScopedCapture() { detail::remove_tap(this); }

bool ScopedCapture::enabled(Level level, std::string_view target) const {
  // No lock is needed, as level and prefix stay fixed after construction. The prefix is plain
  // text: "net" also takes "network".
  return level >= min_level_ && target.starts_with(prefix_);
}

void ScopedCapture::write(const Event& e) {
  CapturedEvent c{e.level, std::string(e.target), std::string(e.message), {}};
  for (const auto& f : e.fields) {
    CapturedEvent::Value v = std::visit(
        [](const auto& x) -> CapturedEvent::Value {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, std::string_view>) {
            return std::string(x);
          } else {
            return x;
          }
        },
        f.value);
    c.fields.emplace_back(std::string(f.key), std::move(v));
  }
  // The copies are made before locking, so the mutex covers just the push.
  std::lock_guard lock(mu_);
  events_.push_back(std::move(c));
}

std::vector<CapturedEvent> ScopedCapture::events() const {
  std::lock_guard lock(mu_);
  // Returns a copy, since another thread may append and move the vector's storage once the lock is
  // released.
  return events_;
}

std::vector<CapturedEvent> ScopedCapture::find(std::string_view message) const {
  std::lock_guard lock(mu_);
  std::vector<CapturedEvent> out;
  for (const auto& e : events_) {
    if (e.message == message) out.push_back(e);
  }
  return out;
}

bool ScopedCapture::contains(Level level, std::string_view message) const {
  std::lock_guard lock(mu_);
  for (const auto& e : events_) {
    if (e.level == level && e.message == message) return true;
  }
  return false;
}

void ScopedCapture::clear() {
  std::lock_guard lock(mu_);
  events_.clear();
}

ScopedLogFiles::ScopedLogFiles(std::filesystem::path logs_dir) {
  LoggerOptions options;
  options.logs_dir = std::move(logs_dir);
  options.console = nullptr;
  std::tie(logger_, guards_) = Logger::create(std::move(options));
  detail::add_tap(logger_.get());
}

ScopedLogFiles::~ScopedLogFiles() {
  // The tap goes first, so no event can reach the logger while its guards are released.
  detail::remove_tap(logger_.get());
  guards_ = {};
}

}  // namespace brindlecrest::core::log
