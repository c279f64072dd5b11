#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"

namespace brindlecrest::browser::guard {

// A paused request continues with a header list only where a value must change, and the browser
// then sends exactly that list, in its order, before the headers it adds itself (fetch metadata,
// encodings, languages, cookies). The paused event gives the headers sorted by name, with the
// cookies the browser adds on its own among them. So a rewritten list is put back into the order
// in which this browser builds that kind of request, and the cookie header is left to the
// browser, which then adds it where it always does.

// How the browser puts a request's headers together: a navigation (a page's or a frame's
// document) in a fixed order, any other request of a page in an order of its own.
enum class RequestKind { Navigation, PageRequest };

// The kind of a paused request, from its "resourceType".
RequestKind request_kind(const core::json::Value& paused);

// The value a header is to have, by its lower-case name; none keeps the browser's.
using WantedHeader = std::function<std::optional<std::string>(std::string_view lower_name)>;

// The "headers" parameter of a continue command: [{"name", "value"}] in the browser's order.
// None when no value changes, so that the request goes on untouched.
std::optional<core::json::Value> replaced_headers(const core::json::Value& headers, RequestKind kind,
                                                  const WantedHeader& wanted);

}  // namespace brindlecrest::browser::guard
