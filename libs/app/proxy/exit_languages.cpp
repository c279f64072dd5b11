#include "app/proxy/exit_languages.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "core/text.hpp"

namespace brindlecrest::app::proxy {

namespace {

// The proxy check's table of countries and their locales; the front end shows the same.
constexpr std::array<std::pair<std::string_view, std::string_view>, 63> kCountryLocales = {{
    {"VN", "vi-VN"}, {"US", "en-US"}, {"GB", "en-GB"}, {"CA", "en-CA"}, {"AU", "en-AU"}, {"NZ", "en-NZ"},
    {"IE", "en-IE"}, {"SG", "en-SG"}, {"PH", "en-PH"}, {"IN", "en-IN"}, {"ZA", "en-ZA"}, {"NG", "en-NG"},
    {"JP", "ja-JP"}, {"KR", "ko-KR"}, {"CN", "zh-CN"}, {"TW", "zh-TW"}, {"HK", "zh-HK"}, {"TH", "th-TH"},
    {"ID", "id-ID"}, {"MY", "ms-MY"}, {"KH", "km-KH"}, {"LA", "lo-LA"}, {"MM", "my-MM"}, {"BD", "bn-BD"},
    {"PK", "ur-PK"}, {"DE", "de-DE"}, {"AT", "de-AT"}, {"CH", "de-CH"}, {"FR", "fr-FR"}, {"BE", "nl-BE"},
    {"NL", "nl-NL"}, {"ES", "es-ES"}, {"MX", "es-MX"}, {"AR", "es-AR"}, {"CL", "es-CL"}, {"CO", "es-CO"},
    {"PE", "es-PE"}, {"IT", "it-IT"}, {"PT", "pt-PT"}, {"BR", "pt-BR"}, {"PL", "pl-PL"}, {"CZ", "cs-CZ"},
    {"SK", "sk-SK"}, {"HU", "hu-HU"}, {"RO", "ro-RO"}, {"BG", "bg-BG"}, {"GR", "el-GR"}, {"RU", "ru-RU"},
    {"UA", "uk-UA"}, {"TR", "tr-TR"}, {"SE", "sv-SE"}, {"NO", "nb-NO"}, {"DK", "da-DK"}, {"FI", "fi-FI"},
    {"EE", "et-EE"}, {"LV", "lv-LV"}, {"LT", "lt-LT"}, {"IL", "he-IL"}, {"SA", "ar-SA"}, {"AE", "ar-AE"},
    {"EG", "ar-EG"}, {"IR", "fa-IR"}, {"KZ", "kk-KZ"},
}};

constexpr std::string_view kMadeWithLocale = "en-US";

}  // namespace

std::optional<std::string_view> country_locale(std::string_view country_code) {
  const std::string code = core::ascii_upper(core::trim_white_space(country_code));
  const auto* it =
      std::find_if(kCountryLocales.begin(), kCountryLocales.end(), [&](const auto& row) { return row.first == code; });
  if (it == kCountryLocales.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> locale_languages(std::string_view locale) {
  const std::string_view language = locale.substr(0, locale.find('-'));
  if (language == "en") return {std::string(locale), "en"};
  return {std::string(locale), std::string(language), "en-US", "en"};
}

bool languages_follow_exit(const proto::FingerprintConfig& f) {
  return f.locale == kMadeWithLocale && f.languages == locale_languages(kMadeWithLocale);
}

bool apply_exit_languages(proto::FingerprintConfig& f, std::string_view country_code) {
  if (!languages_follow_exit(f)) return false;
  const auto locale = country_locale(country_code);
  if (!locale || *locale == kMadeWithLocale) return false;
  f.locale = std::string(*locale);
  f.languages = locale_languages(*locale);
  return true;
}

}  // namespace brindlecrest::app::proxy
