#include "desktop/dto/ai_records.hpp"

#include <vector>

#include "core/text.hpp"

namespace brindlecrest::desktop::dto {

namespace {

constexpr std::string_view kBullet = "\u2022";
constexpr std::string_view kEightBullets = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";
constexpr std::string_view kSecretKeyPrefix = "sk-";

// Where each character starts; a byte that starts no UTF-8 sequence counts as one.
std::vector<std::size_t> char_starts(std::string_view s) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < s.size(); ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) out.push_back(i);
  return out;
}

}  // namespace

std::optional<std::string> SaveAiProviderInput::usable_key() const {
  if (!api_key) return std::nullopt;
  std::string_view key = core::trim_white_space(*api_key);
  if (key.empty() || key.find(kBullet) != std::string_view::npos) return std::nullopt;
  return std::string(key);
}

std::string mask_api_key(std::string_view key) {
  if (key.empty()) return {};
  const auto starts = char_starts(key);
  if (starts.size() <= 8) return std::string(kEightBullets);
  std::string_view last_four = key.substr(starts[starts.size() - 4]);
  if (key.starts_with(kSecretKeyPrefix))
    return std::string(kSecretKeyPrefix) + "\u2022\u2022\u2022\u2022" + std::string(last_four);
  return std::string(kEightBullets) + std::string(last_four);
}

AiProviderDto AiProviderDto::with_key(AiProviderDto provider, std::string_view plain_key, bool key_unopened) {
  provider.has_api_key = provider.provider_type != kCloudProviderType && (!plain_key.empty() || key_unopened);
  if (!plain_key.empty()) provider.masked_api_key = mask_api_key(plain_key);
  else if (provider.has_api_key) provider.masked_api_key = std::string(kEightBullets);
  else provider.masked_api_key.clear();
  return provider;
}

}  // namespace brindlecrest::desktop::dto
