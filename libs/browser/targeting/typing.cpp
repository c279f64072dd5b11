/*
 * Turns UTF-8 text into DevTools input commands, one character at a time. The text is checked
 * whole first; then type_text either awaits each command and rests for a random time after it, or
 * hands over to type_immediately, which queues key events and sends them in batches. Both paths
 * track whether Shift is down, send a Shift event only when that changes, and release it before a
 * character that has no key and must be inserted. The random pauses are fractions of one base
 * delay, drawn from a generator kept per thread.
 */
#include "browser/targeting/typing.hpp"

#include <chrono>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "browser/cdp/cdp_client.hpp"
#include "browser/cdp/page.hpp"
#include "browser/targeting/keys.hpp"
#include "core/async/waiter.hpp"
#include "core/utf8.hpp"

namespace brindlecrest::browser::targeting {

namespace {

using core::json::Value;

// The odd step SplitMix64 adds to its state for each draw, so the state runs through all 64-bit
// values before it repeats. It is also mixed into the seed.
constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ull;

std::uint64_t seed_from_clock() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // A system clock set before its epoch gives a negative count, which is replaced by a fixed seed.
  const std::uint64_t t = ns < 0 ? 123456789ull : static_cast<std::uint64_t>(ns);
  return t ^ kGolden;
}

// base × (a + b × r) ms in whole microseconds, halves away from zero.
std::chrono::microseconds pause(std::uint64_t base_ms, double a, double b) {
  // With base 100, a 0.30, b 0.35 and a draw of 0.5 the factor is 0.475, which gives 47,500
  // microseconds. The result stays between a and a + b times the base.
  const double factor = b * random_unit() + a;
  return std::chrono::microseconds(static_cast<std::int64_t>(std::llround(factor * static_cast<double>(base_ms) * 1000.0)));
}

// The rest after a character: for base 100 it is 25 to 90 ms, and about one time in 18 another 200
// to 500 ms are added. A change to these figures must be repeated in expected_typing_time.
std::chrono::microseconds gap(std::uint64_t base_ms) {
  auto d = pause(base_ms, 0.25, 0.65);
  if (18.0 * random_unit() < 1.0) d += pause(base_ms, 2.0, 3.0);
  return d;
}

Value insert_params(std::string_view text) {
  Value v = Value::empty_object();
  v.set("text", Value(text));
  return v;
}

boost::asio::awaitable<void> rest(std::chrono::microseconds d) {
  // dispatch_key does not clamp its base, so a base of 0 gives a zero pause, which starts no
  // timer.
  if (d.count() > 0) co_await core::async::sleep_for(d);
}

constexpr std::size_t kImmediateGroup = 64;
using Commands = std::vector<std::pair<std::string, Value>>;

// Sends the queued key events together and waits for all; the first failure, if any.
boost::asio::awaitable<core::Result<void, BrowserError>> flush(std::shared_ptr<cdp::CdpClient> client,
                                                               Commands& queued) {
  if (queued.empty()) co_return core::Ok;
  const auto limit = client->command_timeout();
  auto results = co_await client->send_batch(std::move(queued), limit);
  // A moved-from vector has no specified content; clearing it makes the queue known to be empty
  // before the caller fills it again.
  queued.clear();
  // The whole batch has been answered by now, so keys queued after the failing one may have
  // reached the page too.
  for (auto& r : results) {
    if (!r) co_return core::Err(std::move(r).error());
  }
  co_return core::Ok;
}

void queue_key(Commands& queued, Value params) { queued.emplace_back("Input.dispatchKeyEvent", std::move(params)); }

// The same events as humanized typing, without pauses, key events queued in groups.
boost::asio::awaitable<core::Result<void, BrowserError>> type_immediately(std::shared_ptr<cdp::CdpClient> client,
                                                                          std::string_view text) {
  // Both this queue and the bytes behind the text view must stay alive across each wait below; the
  // queue lives in this coroutine's frame, the text belongs to the caller.
  Commands queued;
  bool shift = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto cp = core::decode_utf8_at(text, pos);  // the text was checked by the caller
    const std::string_view one = text.substr(pos, cp->length);
    pos += cp->length;
    const auto key = key_for_char(cp->value);
    if (!key) {
      if (shift) queue_key(queued, shift_key_params(false));
      shift = false;
      // An inserted character takes another path through the browser: the keys before it go
      // first, and it is answered before the next key goes.
      auto sent = co_await flush(client, queued);
      if (!sent) co_return sent;
      auto inserted = co_await cdp::send_command(client, "Input.insertText", insert_params(one));
      if (!inserted) co_return core::Err(std::move(inserted).error());
      continue;
    }
    // For "aBCd" this queues a, Shift down, B, C, Shift up, d: ten events, with one Shift pair for
    // the whole run.
    if (key->shift != shift) {
      queue_key(queued, shift_key_params(key->shift));
      shift = key->shift;
    }
    queue_key(queued, key_down_params(*key));
    queue_key(queued, key_up_params(*key));
    // Tested only after a whole character is queued, so a key's down and up travel in the same
    // batch.
    if (queued.size() >= kImmediateGroup) {
      auto sent = co_await flush(client, queued);
      if (!sent) co_return sent;
    }
  }
  // A text that ends in a shifted run, such as "AB", would otherwise leave Shift held down.
  if (shift) queue_key(queued, shift_key_params(false));
  co_return co_await flush(client, queued);
}

}  // namespace

double random_unit() {
  // Each thread seeds its own state on its first draw, so draws need no lock.
  thread_local std::uint64_t state = seed_from_clock();
  if (state == 0) state = 0x853C49E6748FEA9Bull;
  state += kGolden;
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z = z ^ (z >> 31);
  // The top 53 bits are as many as a double holds exactly; scaled by 2^-53 they fall in 0 up to,
  // but not including, 1.
  const double u = static_cast<double>(z >> 11) * 0x1.0p-53;
  // Zero is the one value outside the promised open range, so it is replaced.
  return u == 0.0 ? 1e-7 : u;
}

std::uint64_t clamp_delay_ms(std::uint64_t delay_ms) { return std::clamp<std::uint64_t>(delay_ms, 10, 500); }

std::chrono::milliseconds expected_typing_time(std::size_t chars, std::uint64_t delay_ms) {
  // The means of the draws in type_text: the hold pause(0.30, 0.35), the gap pause(0.25, 0.65),
  // and one gap in 18 lengthened by pause(2.0, 3.0); a pause (a, b) averages a + b / 2.
  constexpr double kPerChar = (0.30 + 0.35 / 2) + (0.25 + 0.65 / 2) + (2.0 + 3.0 / 2) / 18.0;
  // The factor is about 1.244: 1000 characters at 100 ms give 124,444 ms. Shift pauses are not
  // counted, so text that often changes case takes longer.
  const double ms = kPerChar * static_cast<double>(clamp_delay_ms(delay_ms)) * static_cast<double>(chars);
  return std::chrono::milliseconds(std::llround(ms));
}

core::Result<void, BrowserError> check_typed_text(std::string_view text) {
  if (auto bad = core::first_invalid_utf8(text); bad != std::string_view::npos) {
    return core::Err(BrowserError::invalid_input(
        fmt::format("text to type is not valid UTF-8 (byte {}); an unpaired surrogate cannot be typed", bad)));
  }
  std::size_t count = 0;
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), one per character: "é" is
  // two bytes and counts once. This holds only because malformed text was refused above.
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  if (count > kMaxTypedCharacters) {
    return core::Err(BrowserError::invalid_input(
        fmt::format("text to type has {} characters, more than the {} one step may type", count, kMaxTypedCharacters)));
  }
  return core::Ok;
}

boost::asio::awaitable<core::Result<void, BrowserError>> dispatch_key(std::shared_ptr<cdp::CdpClient> client,
                                                                      std::uint64_t base_ms, bool press) {
  auto sent = co_await cdp::send_command(client, "Input.dispatchKeyEvent", shift_key_params(press));
  if (!sent) co_return core::Err(std::move(sent).error());
  // 20 to 40 percent of the base, so 20 to 40 ms for a base of 100.
  co_await rest(pause(base_ms, 0.20, 0.20));
  co_return core::Ok;
}

boost::asio::awaitable<core::Result<void, BrowserError>> type_text(std::shared_ptr<cdp::CdpClient> client,
                                                                   std::string_view text, std::uint64_t delay_ms,
                                                                   Pace pace) {
  auto checked = check_typed_text(text);
  if (!checked) co_return core::Err(std::move(checked).error());
  // Taken before the delay is clamped, since this path never uses it.
  if (pace == Pace::kImmediate) co_return co_await type_immediately(client, text);
  const std::uint64_t base = clamp_delay_ms(delay_ms);
  bool shift = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto cp = core::decode_utf8_at(text, pos);  // the text was checked above
    const std::string_view one = text.substr(pos, cp->length);
    pos += cp->length;
    const auto key = key_for_char(cp->value);
    if (!key) {
      // Shift must be up before the insertion, and the flag cleared with it, so that the next
      // shifted key presses it again.
      if (shift) {
        auto released = co_await dispatch_key(client, base, false);
        if (!released) co_return core::Err(std::move(released).error());
        shift = false;
      }
      auto inserted = co_await cdp::send_command(client, "Input.insertText", insert_params(one));
      if (!inserted) co_return core::Err(std::move(inserted).error());
      co_await rest(gap(base));
      continue;
    }
    if (key->shift != shift) {
      auto changed = co_await dispatch_key(client, base, key->shift);
      if (!changed) co_return core::Err(std::move(changed).error());
      shift = key->shift;
    }
    auto down = co_await cdp::send_command(client, "Input.dispatchKeyEvent", key_down_params(*key));
    if (!down) co_return core::Err(std::move(down).error());
    // How long the key is held, 30 to 65 percent of the base.
    co_await rest(pause(base, 0.30, 0.35));
    auto up = co_await cdp::send_command(client, "Input.dispatchKeyEvent", key_up_params(*key));
    if (!up) co_return core::Err(std::move(up).error());
    co_await rest(gap(base));
  }
  if (shift) co_return co_await dispatch_key(client, base, false);
  co_return core::Ok;
}

}  // namespace brindlecrest::browser::targeting
