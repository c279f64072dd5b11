#include "desktop/context/app_context.hpp"

#include <pthread.h>

#include <charconv>
#include <cstring>
#include <exception>

#include "core/version.hpp"

namespace brindlecrest::desktop::context {

namespace {

bool read_number(std::string_view text, std::uint64_t& out) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc{} && end == text.data() + text.size();
}

struct ThreadJob {
  std::shared_ptr<const FrontendAssets> files;
  UpdaterSettings updater;
  std::optional<core::Result<ApplicationContext, ContextError>> result;
};

void* run_builder(void* arg) {
  auto* job = static_cast<ThreadJob*>(arg);
  pthread_setname_np(pthread_self(), "app-context");
  try {
    job->result.emplace(build_application_context(std::move(job->files), job->updater));
  } catch (const std::exception& e) {
    job->result.emplace(core::Err(ContextError{ContextError::Kind::Exception, e.what()}));
  }
  return nullptr;
}

}  // namespace

core::Result<SemanticVersion, ContextError> parse_version(std::string_view text) {
  SemanticVersion v;
  std::string_view rest = text;
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    v.build = std::string(rest.substr(plus + 1));
    rest = rest.substr(0, plus);
    if (v.build.empty()) return core::Err(ContextError{ContextError::Kind::EmptyBuild, std::string(text)});
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    v.pre_release = std::string(rest.substr(dash + 1));
    rest = rest.substr(0, dash);
    if (v.pre_release.empty()) return core::Err(ContextError{ContextError::Kind::EmptyPreRelease, std::string(text)});
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    const auto dot = i < 2 ? rest.find('.') : rest.size();
    if (dot == std::string_view::npos || !read_number(rest.substr(0, dot), *parts[i]))
      return core::Err(ContextError{ContextError::Kind::NotSemver, std::string(text)});
    rest = i < 2 ? rest.substr(dot + 1) : std::string_view{};
  }
  return v;
}

int compare_versions(const SemanticVersion& a, const SemanticVersion& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, std::pair{a.minor, b.minor}, std::pair{a.patch, b.patch}})
    if (x != y) return x < y ? -1 : 1;
  if (a.pre_release.empty() || b.pre_release.empty()) {
    if (a.pre_release.empty() == b.pre_release.empty()) return 0;
    return a.pre_release.empty() ? 1 : -1;
  }
  // Dot-separated identifiers: numbers by value and before words, words by their bytes; a
  // shorter list that is a prefix of the other comes first.
  std::string_view l = a.pre_release, r = b.pre_release;
  while (!l.empty() || !r.empty()) {
    if (l.empty() || r.empty()) return l.empty() ? -1 : 1;
    const auto lp = l.substr(0, l.find('.')), rp = r.substr(0, r.find('.'));
    l = lp.size() < l.size() ? l.substr(lp.size() + 1) : std::string_view{};
    r = rp.size() < r.size() ? r.substr(rp.size() + 1) : std::string_view{};
    std::uint64_t ln = 0, rn = 0;
    const bool l_num = read_number(lp, ln), r_num = read_number(rp, rn);
    if (l_num && r_num) {
      if (ln != rn) return ln < rn ? -1 : 1;
    } else if (l_num != r_num) {
      return l_num ? -1 : 1;
    } else if (lp != rp) {
      return lp < rp ? -1 : 1;
    }
  }
  return 0;
}

std::string version_text(const SemanticVersion& v) {
  std::string out = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  if (!v.pre_release.empty()) out += "-" + v.pre_release;
  if (!v.build.empty()) out += "+" + v.build;
  return out;
}

core::Result<ApplicationContext, ContextError> build_application_context(std::shared_ptr<const FrontendAssets> files,
                                                                        const UpdaterSettings& updater) {
  auto config = build_app_config(updater);
  if (!config) return core::Err(config.error());
  auto version = parse_version(core::kVersion);
  if (!version) return core::Err(version.error());
  auto authority = PermissionAuthority::build();
  if (!authority) return core::Err(authority.error());
  PackageInfo package{.name = std::string(core::kProductName),
                      .version = std::move(*version),
                      .authors = "Brindlecrest <support@brindlecrest.app>",
                      .description = "",
                      .package_name = "brindlecrest-desktop"};
  // The window's icon comes from the front end's own files on this platform (the window shell
  // reads it); there is no icon resource in the executable.
  return ApplicationContext{std::move(*config), std::move(package), std::nullopt, std::move(*authority),
                            std::move(files)};
}

core::Result<ApplicationContext, ContextError> create_application_context(std::shared_ptr<const FrontendAssets> files,
                                                                         const UpdaterSettings& updater) {
  ThreadJob job{std::move(files), updater, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextThreadStack);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, run_builder, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return core::Err(ContextError{ContextError::Kind::Thread, std::strerror(rc)});
  pthread_join(thread, nullptr);
  return std::move(*job.result);
}

}  // namespace brindlecrest::desktop::context
