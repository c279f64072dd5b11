#include "desktop/dto/telemetry_records.hpp"

#include "desktop/dto/wire.hpp"
#include "core/text.hpp"

namespace brindlecrest::desktop::dto {

DurationBucket duration_bucket(std::chrono::nanoseconds duration) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
  if (ms < 1000) return DurationBucket::Under1s;
  if (ms < 5000) return DurationBucket::From1To5s;
  if (ms < 30000) return DurationBucket::From5To30s;
  if (ms < 120000) return DurationBucket::From30sTo2m;
  if (ms < 600000) return DurationBucket::From2To10m;
  return DurationBucket::Over10m;
}

CountBucket count_bucket(std::uint64_t count) {
  if (count == 0) return CountBucket::Zero;
  if (count == 1) return CountBucket::One;
  if (count <= 10) return CountBucket::From2To10;
  if (count <= 50) return CountBucket::From11To50;
  if (count <= 200) return CountBucket::From51To200;
  return CountBucket::Over200;
}

ProxyKind proxy_kind_from_protocol(std::string_view protocol) {
  const std::string p = core::ascii_lower(core::trim_white_space(protocol));
  if (p == "http") return ProxyKind::Http;
  if (p == "https") return ProxyKind::Https;
  if (p == "socks5" || p == "socks5h") return ProxyKind::Socks5;
  return ProxyKind::Other;
}

ErrorKind error_kind_from_js_name(std::string_view name) {
  const std::string_view n = core::trim_white_space(name);
  if (n == "TypeError") return ErrorKind::TypeError;
  if (n == "ReferenceError") return ErrorKind::ReferenceError;
  if (n == "RangeError") return ErrorKind::RangeError;
  if (n == "SyntaxError") return ErrorKind::SyntaxError;
  return ErrorKind::Other;
}

core::Result<TelemetryConsent, core::json::JsonError> TelemetryConsent::from_json_text(std::string_view text) {
  return read_document<TelemetryConsent>(text);
}

std::string TelemetryConsent::serialize() const { return core::json::write_text(*this); }

core::Result<TelemetryEnvelope, core::json::JsonError> TelemetryEnvelope::from_json_text(std::string_view text) {
  return read_document<TelemetryEnvelope>(text);
}

std::string TelemetryEnvelope::serialize() const { return core::json::write_text(*this); }
core::json::Value TelemetryEnvelope::to_json_value() const { return core::json::write_value(*this); }

std::int64_t telemetry_minute(std::int64_t unix_seconds) {
  std::int64_t rem = unix_seconds % 60;
  if (rem < 0) rem += 60;
  return unix_seconds - rem;
}

}  // namespace brindlecrest::desktop::dto
