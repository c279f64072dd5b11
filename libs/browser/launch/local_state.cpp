#include "browser/launch/local_state.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>

#include "browser/launch/log_targets.hpp"
#include "core/log/log.hpp"
#include "core/text.hpp"
#include "core/json/value.hpp"
#include "platform/atomic_file.hpp"
#include "platform/owner_only.hpp"
#include "platform/path_component.hpp"
#include "platform/platform_error.hpp"

namespace brindlecrest::browser::launch {
namespace fs = std::filesystem;
namespace json = core::json;

std::optional<std::uint64_t> browser_time_value(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const auto since = now.time_since_epoch();
  if (since.count() < 0) return std::nullopt;
  const auto secs = duration_cast<seconds>(since);
  const auto nanos = duration_cast<nanoseconds>(since - secs).count();
  const unsigned __int128 v =
      (static_cast<unsigned __int128>(static_cast<std::uint64_t>(secs.count())) + 11644473600ULL) * 1000000ULL +
      static_cast<std::uint64_t>(nanos) / 1000;
  if (v > UINT64_MAX) return std::nullopt;
  return static_cast<std::uint64_t>(v);
}

namespace {

// Reads the whole file; ENOENT gives none.
core::Result<std::optional<std::string>, std::error_code> read_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return core::Err(platform::last_os_error());
  }
  std::string out;
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const auto ec = platform::last_os_error();
      ::close(fd);
      return core::Err(ec);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(out));
}

}  // namespace

namespace {

// What an edit of a preferences file decided.
enum class Edit { Write, AsItIs, LeaveAlone };

// Reads the JSON object of `file` (an absent file is an empty one), lets `edit` change it, and
// writes it back, compact, through a flushed temporary file of the browser's owner-only mode.
// True when the file holds the edit afterwards; false when its shape is unexpected or the edit
// leaves it alone (the file is then untouched).
core::Result<bool, std::error_code> edit_json_file(const fs::path& file, const std::function<Edit(json::Value&)>& edit) {
  ASSIGN_OR_RETURN(auto contents, read_file(file));
  json::Value doc = json::Value::empty_object();
  if (contents) {
    auto parsed = json::parse(*contents);
    if (!parsed || !parsed->is_object()) return false;
    doc = std::move(*parsed);
  }
  switch (edit(doc)) {
    case Edit::LeaveAlone: return false;
    case Edit::AsItIs:
      if (contents) return true;
      break;
    case Edit::Write: break;
  }
  const std::string tmp = file.filename().string() + ".brindlecrest-tmp";
  auto written = platform::write_file_atomic(file, json::write_compact(doc), {.fixed = tmp, .mode = 0600});
  // The folder flush is best effort: the new file is in place by then.
  if (!written && written.error().step != platform::FileWriteStep::SyncFolder) return core::Err(written.error().io);
  return true;
}

}  // namespace

core::Result<bool, std::error_code> seed_os_password_check(const fs::path& user_data_dir,
                                                           std::chrono::system_clock::time_point now) {
  const auto stamp = browser_time_value(now);
  if (!stamp) return false;
  // The browser keeps the file (it holds the key that seals cookies and passwords) to its owner.
  return edit_json_file(user_data_dir / "Local State", [&](json::Value& doc) {
    json::Value* pm = doc.find("password_manager");
    if (pm == nullptr) pm = &doc.set("password_manager", json::Value::empty_object());
    if (!pm->is_object()) return Edit::LeaveAlone;
    if (const auto blank = pm->get_bool("os_password_blank"); blank && *blank) return Edit::LeaveAlone;
    pm->set("os_password_blank", false);
    pm->set("os_password_last_changed", std::to_string(*stamp));
    return Edit::Write;
  });
}

core::Result<bool, std::error_code> seed_do_not_track(const fs::path& user_data_dir, std::string_view profile_dir,
                                                      bool enabled) {
  if (!platform::validate_path_component(profile_dir, "profile folder")) return false;
  const fs::path folder = user_data_dir / profile_dir;
  // The browser makes its profile folder owner-only too.
  if (auto made = platform::create_owner_only_dirs(folder); !made) return core::Err(made.error().io);
  return edit_json_file(folder / "Preferences", [&](json::Value& doc) {
    if (doc.get_bool("enable_do_not_track") == enabled) return Edit::AsItIs;
    doc.set("enable_do_not_track", enabled);
    return Edit::Write;
  });
}

void seed_local_state(const fs::path& user_data_dir) {
  auto r = seed_os_password_check(user_data_dir);
  if (!r) {
    core::log::warn(kLauncherTarget, "Could not seed Chrome OS password check; Chrome may probe the Windows password",
                    {{"error", r.error().message()}});
    return;
  }
  core::log::debug(kLauncherTarget, "Seeded Chrome OS password check", {{"seeded", *r}});
}

bool is_wsl_kernel(std::string_view kernel_version) {
  const std::string s = core::ascii_lower(kernel_version);
  return s.contains("microsoft") || s.contains("wsl");
}

ContainerProbe ContainerProbe::system() {
  ContainerProbe p;
  p.read_text = [](const char* path) -> std::optional<std::string> {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  p.exists = [](const char* path) {
    struct stat st {};
    return ::lstat(path, &st) == 0;
  };
  return p;
}

bool detect_container(const ContainerProbe& probe) {
  if (auto version = probe.read_text("/proc/version"); version && is_wsl_kernel(*version)) return true;
  if (probe.exists("/.dockerenv")) return true;
  if (probe.exists("/run/.containerenv")) return true;
  const auto cgroup = probe.read_text("/proc/1/cgroup");
  if (!cgroup) return false;
  const std::string s = core::ascii_lower(*cgroup);
  for (std::string_view marker : {"docker", "containerd", "lxc", "podman", "kubepods"})
    if (s.contains(marker)) return true;
  return false;
}

bool running_in_container() {
  static const bool answer = detect_container(ContainerProbe::system());
  return answer;
}

bool sandbox_disabled_for(const std::optional<std::string>& force_value, bool in_container) {
  if (force_value) {
    const std::string v = core::ascii_lower(core::trim_white_space(*force_value));
    if (v == "1" || v == "true" || v == "yes") return true;
    if (v == "0" || v == "false" || v == "no") return false;
  }
  return in_container;
}

bool sandbox_disabled() {
  const char* raw = std::getenv("BRINDLECREST_FORCE_NO_SANDBOX");
  std::optional<std::string> value;
  if (raw != nullptr) value = std::string(raw);
  if (value) {
    const std::string v = core::ascii_lower(core::trim_white_space(*value));
    // A recognised value decides without looking at the machine.
    if (v == "1" || v == "true" || v == "yes" || v == "0" || v == "false" || v == "no")
      return sandbox_disabled_for(value, false);
  }
  return running_in_container();
}

}  // namespace brindlecrest::browser::launch
