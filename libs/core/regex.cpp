/*
 * Compiles patterns with PCRE2 and reports matches as byte offsets into the subject. compile()
 * fills an Impl with the code, the limits and the group count, and find() only reads it
 * afterwards.
 */
#include "core/regex.hpp"

// Must stand before the include: pcre2.h uses it to map the generic names to their 8-bit forms.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <fmt/format.h>

namespace brindlecrest::core {

namespace {

// Bounds on one match: backtracking steps and nesting. Far above what the house's own patterns
// need, far below what a hostile one could take.
constexpr std::uint32_t kMatchLimit = 1'000'000;
constexpr std::uint32_t kDepthLimit = 10'000;

}  // namespace

struct Regex::Impl {
  pcre2_code* code = nullptr;
  pcre2_match_context* context = nullptr;
  std::uint32_t groups = 0;
  // Both free functions accept null, so an Impl whose pattern was refused is released the same
  // way.
  ~Impl() {
    pcre2_match_context_free(context);
    pcre2_code_free(code);
  }
};

Regex::Regex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because unique_ptr can only delete Impl where its type is complete.
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

Result<Regex, std::string> Regex::compile(std::string_view pattern) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  auto impl = std::make_unique<Impl>();
  impl->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_UTF | PCRE2_UCP,
                             &error, &offset, nullptr);
  if (impl->code == nullptr) {
    PCRE2_UCHAR buffer[256];
    pcre2_get_error_message(error, buffer, sizeof buffer);
    return Err(fmt::format("{} at offset {}", reinterpret_cast<const char*>(buffer), offset));
  }
  impl->context = pcre2_match_context_create(nullptr);
  pcre2_set_match_limit(impl->context, kMatchLimit);
  pcre2_set_depth_limit(impl->context, kDepthLimit);
  pcre2_pattern_info(impl->code, PCRE2_INFO_CAPTURECOUNT, &impl->groups);
  return Regex(std::move(impl));
}

std::optional<Regex::Match> Regex::find(std::string_view text, std::size_t start) const {
  if (start > text.size()) return std::nullopt;
  // Match data per call: the compiled pattern is shared between threads, the data never.
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
      pcre2_match_data_create_from_pattern(impl_->code, nullptr), &pcre2_match_data_free);
  const int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), start, 0,
                             data.get(), impl_->context);
  if (rc < 0) return std::nullopt;
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
  Match m;
  m.whole = {ov[0], ov[1]};
  m.groups.resize(impl_->groups);
  for (std::uint32_t i = 1; i <= impl_->groups; ++i) {
    // rc is one more than the highest group that matched. For (a)|(b)|(c) on "b" rc is 3: group 1
    // is unset, group 2 spans 0 to 1, and group 3 lies beyond rc, so groups 1 and 3 keep npos.
    if (static_cast<int>(i) < rc && ov[2 * i] != PCRE2_UNSET) m.groups[i - 1] = {ov[2 * i], ov[2 * i + 1]};
  }
  return m;
}

}  // namespace brindlecrest::core
