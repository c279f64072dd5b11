/*
 * Stores, checks and hands back the restore file that carries the front end's state across an
 * update. write_restore_state and take_restore_state share one validator, so a payload is held to
 * the same rules on the way in and on the way out, with its age measured again at the later time.
 * Taking reads a bounded amount, parses, validates and then unlinks, and the payload is released
 * only once the file is gone. Callers pass in the time for the age check, normally from
 * unix_millis.
 */
#include "desktop/updater/update_restore.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "core/json/value.hpp"
#include "core/log/log.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "desktop/dto/wire.hpp"
#include "platform/atomic_file.hpp"
#include "platform/platform_error.hpp"
#include "platform/owner_only.hpp"

namespace brindlecrest::desktop::updater {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUpdateRestoreLog = "brindlecrest::commands::update_cmd";

// Parses only to learn whether the text is JSON; the parsed value is dropped. The depth limit
// bounds how deeply a draft may nest.
bool is_json(const std::string& text) {
  return core::json::parse_content(text, {.max_depth = dto::kMaxDocumentDepth}).has_value();
}

// An absent draft is acceptable; an empty string is present and is parsed like the rest.
bool is_json(const std::optional<std::string>& text) { return !text || is_json(*text); }

bool has_invalid_values(const dto::UpdateRestorePayload& p) {
  if (p.agent_composer_text.size() > kMaxRestoreBytes || p.agent_workflow_name.size() > kMaxRestoreBytes) return true;
  // The id may be absent, but when present it must not be blank.
  if (p.studio_workflow_id && core::is_blank(*p.studio_workflow_id)) return true;
  for (const auto& id : p.reopen_profile_ids)
    if (core::is_blank(id)) return true;
  for (const auto& [id, mode] : p.reopen_profile_modes)
    if (core::is_blank(id) || (mode != "chrome" && mode != "light")) return true;
  return false;
}

// Reads errno, so call it straight after the failing system call, before another call can
// overwrite it.
std::error_code last_error() { return {errno, std::system_category()}; }

// The difference matters to take_restore_state: Unreadable leaves the file in place for a later
// try, while NotUtf8 is damage that will not pass, so that file is removed.
enum class ReadOutcome { Read, Missing, Unreadable, NotUtf8 };

// At most kMaxRestoreBytes + 1 bytes, so an oversized file is never taken whole.
ReadOutcome read_capped(const fs::path& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? ReadOutcome::Missing : ReadOutcome::Unreadable;
  char buf[64 * 1024];
  while (out.size() <= kMaxRestoreBytes) {
    // The one byte over the limit is what shows that a file is too large. With the limit at
    // 5242880 and a 65536-byte buffer, 80 full reads reach the limit, the next asks for a single
    // byte, and if it arrives the size is 5242881 and the loop ends.
    const std::size_t want = std::min(sizeof buf, kMaxRestoreBytes + 1 - out.size());
    const ssize_t n = ::read(fd, buf, want);
    // A signal interrupted the read before it delivered data, so it is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return ReadOutcome::Unreadable;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // The cut in an oversized file may split a character and give NotUtf8 rather than the size
  // message; the payload is refused either way.
  return core::is_valid_utf8(out) ? ReadOutcome::Read : ReadOutcome::NotUtf8;
}

}  // namespace

fs::path restore_file_path(const fs::path& data_dir) { return data_dir / "updates" / "restore.json"; }

core::Result<std::uint64_t, dto::AppErrorDto> unix_millis(std::chrono::system_clock::time_point now) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // Checked before the cast to unsigned, where -1 would become 18446744073709551615 and make a
  // payload look long expired.
  if (ms < 0) return core::Err(dto::AppErrorDto::internal("the system clock reads earlier than 1970"));
  return static_cast<std::uint64_t>(ms);
}

std::optional<std::string_view> validate_restore_payload(const dto::UpdateRestorePayload& p, std::size_t text_length,
                                                         std::uint64_t now_ms) {
  // Cheap checks come first and the parsing of the drafts last, so an oversized or expired payload
  // is turned down without that work.
  if (text_length > kMaxRestoreBytes) return "The update restore payload exceeds 5 MiB";
  if (p.schema_version != 1) return "The update restore schema version is unsupported";
  if (core::is_blank(p.target_version) || core::is_blank(p.active_nav))
    return "The update restore payload is missing required values";
  if (has_invalid_values(p)) return "The update restore payload contains invalid values";
  // A creation time in the future counts as age 0 instead of wrapping below zero: created at 5000
  // and checked at 1000 gives 0. An age of exactly 86400000 ms still passes; one more millisecond
  // is expired.
  const std::uint64_t age = now_ms > p.created_at_ms ? now_ms - p.created_at_ms : 0;
  if (age > kRestoreMaxAgeMs) return "The update restore payload has expired";
  if (!is_json(p.sub_view_json) || !is_json(p.studio_draft_json) || !is_json(p.agent_workflow_json))
    return "The update restore payload contains invalid draft data";
  return std::nullopt;
}

core::Result<void, dto::AppErrorDto> write_restore_state(const fs::path& path, const dto::UpdateRestorePayload& payload,
                                                         std::uint64_t now_ms) {
  // Serialized once, so the length that is validated is that of the very bytes written.
  const std::string text = core::json::write_text(payload);
  if (auto message = validate_restore_payload(payload, text.size(), now_ms))
    return core::Err(dto::AppErrorDto::invalid_input(std::string(*message)));
  // A bare file name has no parent, and there would be no directory to create for it.
  if (!path.has_parent_path())
    return core::Err(dto::AppErrorDto::internal("Update restore path has no parent directory"));
  if (auto made = platform::create_owner_only_dirs(path.parent_path()); !made)
    return core::Err(dto::AppErrorDto::internal(platform::os_error_text(made.error().io)));

  // Process id and current nanoseconds keep the temporary names of separate writes apart. The
  // clock is read afresh here; now_ms serves only the age check.
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const platform::TempFileOptions options{
      .fixed = fmt::format("restore-{}-{}.tmp", ::getpid(), ns), .mode = 0600, .refuse_links = true};
  // Renamed over the old file: there is no moment without a restore file.
  auto written = platform::write_file_atomic(path, text, options);
  if (!written) return core::Err(dto::AppErrorDto::internal(written.error().display()));
  return core::Ok;
}

std::optional<dto::UpdateRestorePayload> take_restore_state(const fs::path& path, std::uint64_t now_ms) {
  std::string text;
  const ReadOutcome read = read_capped(path, text);
  if (read == ReadOutcome::Missing) {
    core::log::info(kUpdateRestoreLog, "No update restore state found");
    return std::nullopt;
  }
  if (read == ReadOutcome::Unreadable) {
    // Kept: a failure to read now may pass, and the next start takes it.
    core::log::warn(kUpdateRestoreLog, "Ignoring unreadable update restore state");
    return std::nullopt;
  }

  // Stays empty on each refusal below, yet control still reaches the unlink, so an unusable file
  // is not met again at the next start.
  std::optional<dto::UpdateRestorePayload> result;
  if (read == ReadOutcome::NotUtf8) {
    core::log::warn(kUpdateRestoreLog, "Ignoring unreadable update restore state");
  } else if (auto parsed = dto::read_document<dto::UpdateRestorePayload>(text); !parsed) {
    core::log::warn(kUpdateRestoreLog, "Ignoring unusable update restore state", {{"reason", "invalid payload"}});
  } else if (auto message = validate_restore_payload(*parsed, text.size(), now_ms)) {
    core::log::warn(kUpdateRestoreLog, "Ignoring unusable update restore state", {{"reason", *message}});
  } else {
    result = std::move(parsed).value();
  }

  // A file that has vanished in the meantime is as good as deleted. On another failure the payload
  // is withheld, since the next start could read it a second time.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    core::log::warn(kUpdateRestoreLog, "Could not delete update restore state after reading");
    return std::nullopt;
  }
  return result;
}

core::Result<void, dto::AppErrorDto> delete_restore_state(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return core::Err(dto::AppErrorDto::internal(platform::os_error_text(last_error())));
  return core::Ok;
}

// Looks only at the map of modes, not at reopen_profile_ids, and so can be asked apart from the
// full validation.
bool has_invalid_reopen_mode(const dto::UpdateRestorePayload& payload) {
  for (const auto& [id, mode] : payload.reopen_profile_modes) {
    if (core::trim_white_space(id).empty() || (mode != "chrome" && mode != "light")) return true;
  }
  return false;
}

}  // namespace brindlecrest::desktop::updater
