#pragma once

// The languages a profile shows follow its proxy's exit country, as its time zone follows the
// exit, unless its user chose them: the country's locale first, then English.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proto/fingerprint_config.hpp"

namespace brindlecrest::app::proxy {

// The locale of a two-letter country code (either case): the proxy check's table, and for a
// country outside it the country's most spoken language ("HR": "hr-HR"); none for a region
// without one of its own.
std::optional<std::string> country_locale(std::string_view country_code);

// The language list a locale gives: an English locale and English ("en-GB", "en"); any other the
// locale, its language and English ("de-DE", "de", "en-US", "en"). The browser writes it as the
// Accept-Language the proxy check shows ("de-DE,de;q=0.9,en-US;q=0.8,en;q=0.7").
std::vector<std::string> locale_languages(std::string_view locale);

// Whether an identity's languages are the ones it was made with (en-US, then en), that is, never
// chosen by its user: only those follow the exit.
bool languages_follow_exit(const proto::FingerprintConfig& fingerprint);

// Gives an identity whose languages follow the exit the languages of the exit's country; leaves
// every other identity, and every region without a language, as it is. True when it changed.
bool apply_exit_languages(proto::FingerprintConfig& fingerprint, std::string_view country_code);

}  // namespace brindlecrest::app::proxy
