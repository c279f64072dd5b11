#include "app/proxy/exit_languages.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <unicode/uloc.h>

#include "app/proxy/exit_lookup.hpp"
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

// The language most spoken in a country, as ICU's likely subtags give it ("und_HR" is
// "hr_Latn_HR"), with the country: "hr-HR". None for a region without a language of its own.
std::optional<std::string> likely_locale(const std::string& code) {
  if (country_name_of(code).empty()) return std::nullopt;  // not a country ICU knows
  const std::string unknown = "und_" + code;
  std::array<char, ULOC_FULLNAME_CAPACITY> likely{};
  UErrorCode status = U_ZERO_ERROR;
  uloc_addLikelySubtags(unknown.c_str(), likely.data(), likely.size() - 1, &status);
  if (U_FAILURE(status)) return std::nullopt;
  std::array<char, ULOC_LANG_CAPACITY> language{};
  std::array<char, ULOC_COUNTRY_CAPACITY> region{};
  uloc_getLanguage(likely.data(), language.data(), language.size() - 1, &status);
  uloc_getCountry(likely.data(), region.data(), region.size() - 1, &status);
  if (U_FAILURE(status)) return std::nullopt;
  const std::string_view lang(language.data());
  if (lang.empty() || lang == "und" || code != region.data()) return std::nullopt;
  return std::string(lang) + "-" + code;
}

}  // namespace

std::optional<std::string> country_locale(std::string_view country_code) {
  const std::string code = core::ascii_upper(core::trim_white_space(country_code));
  const auto* it =
      std::find_if(kCountryLocales.begin(), kCountryLocales.end(), [&](const auto& row) { return row.first == code; });
  if (it != kCountryLocales.end()) return std::string(it->second);
  return likely_locale(code);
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
  f.locale = *locale;
  f.languages = locale_languages(*locale);
  return true;
}

}  // namespace brindlecrest::app::proxy
