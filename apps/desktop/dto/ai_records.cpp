#include "desktop/dto/ai_records.hpp"

#include <vector>

#include "app/llm/ai_provider.hpp"

namespace brindlecrest::desktop::dto {

namespace {

constexpr std::string_view kEightBullets = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";

}  // namespace

std::optional<std::string> SaveAiProviderInput::usable_key() const { return app::llm::ai_provider::usable_api_key(api_key); }

std::string mask_api_key(std::string_view key) { return app::llm::ai_provider::mask_api_key(key); }

AiProviderDto AiProviderDto::with_key(AiProviderDto provider, std::string_view plain_key, bool key_unopened) {
  provider.has_api_key = provider.provider_type != kCloudProviderType && (!plain_key.empty() || key_unopened);
  if (!plain_key.empty()) provider.masked_api_key = mask_api_key(plain_key);
  else if (provider.has_api_key) provider.masked_api_key = std::string(kEightBullets);
  else provider.masked_api_key.clear();
  return provider;
}

}  // namespace brindlecrest::desktop::dto
