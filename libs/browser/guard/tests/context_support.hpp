#pragma once

// What the browser's tests and the getter benchmark ask DevTools of a page's contexts: their
// sessions, on a connection of the caller's own, and which of the getters the guard may change
// they read through something other than the browser's own function.

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "browser/cdp/cdp_client.hpp"
#include "browser/cdp/json_support.hpp"
#include "browser/cdp/tests/run_support.hpp"
#include "browser/guard/guard_state.hpp"

namespace brindlecrest::browser::guard::testing {

// The sessions of the page at `page_url` and of the contexts it opened: "window" (the page),
// "frame" (its frame whose address ends in `frame_path`), "worker", "shared_worker" and
// "service_worker". Waits until the browser has reported them all (bounded); a context it never
// reported is missing from the map.
inline std::map<std::string, std::shared_ptr<cdp::CdpClient>> context_sessions(
    const std::shared_ptr<cdp::CdpClient>& reader, const std::string& page_url, const std::string& frame_path) {
  using cdp::testing::run;
  auto events = reader->subscribe();
  const auto attach = cdp::make_object({{"autoAttach", cdp::make_bool(true)},
                                        {"waitForDebuggerOnStart", cdp::make_bool(false)},
                                        {"flatten", cdp::make_bool(true)}});
  (void)run(reader->send("Target.setAutoAttach", attach));
  std::map<std::string, std::shared_ptr<cdp::CdpClient>> found;
  for (int i = 0; i < 200 && found.size() < 5; ++i) {
    while (auto e = events.try_recv()) {
      auto t = parse_attached_target(*e);
      if (!t) continue;
      std::string context;
      if (t->target_type == "page" && t->url == page_url) {
        context = "window";
        // Its frames and dedicated workers are reported to a session that asks for them.
        (void)run(reader->with_session(t->session_id)->send("Target.setAutoAttach", attach));
      } else if (t->target_type == "iframe" && t->url.ends_with(frame_path)) {
        context = "frame";
      } else if (t->target_type == "worker" || t->target_type == "shared_worker" ||
                 t->target_type == "service_worker") {
        context = t->target_type;
      }
      if (!context.empty()) found.emplace(context, reader->with_session(t->session_id));
    }
    if (found.size() < 5) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return found;
}

// The getters, of those the guard may change, that a context reads through something other than
// the browser's own function, as DevTools sees them: a function with a place in a script (a
// stand-in), or a Proxy ("(proxy)" added: the slow kind, which no getter should need).
inline std::set<std::string> getters_not_the_browsers(const std::shared_ptr<cdp::CdpClient>& session, bool window) {
  using cdp::testing::run;
  const std::string navigator = "Object.getPrototypeOf(navigator)";
  std::vector<std::pair<std::string, std::string>> named;
  for (const char* n : {"platform", "hardwareConcurrency", "deviceMemory"}) named.emplace_back(n, navigator);
  if (window) {
    named.emplace_back("doNotTrack", navigator);
    for (const char* n : {"width", "height", "availWidth", "availHeight", "availTop", "availLeft", "isExtended"})
      named.emplace_back(n, "Screen.prototype");
    named.emplace_back("devicePixelRatio", "globalThis");
  }
  std::set<std::string> out;
  for (const auto& [name, holder] : named) {
    const std::string expr = "Object.getOwnPropertyDescriptor(" + holder + ", '" + name + "')?.get";
    auto r = run(session->send("Runtime.evaluate", cdp::make_object({{"expression", expr}})));
    const cdp::Json* result = r ? r->find("result") : nullptr;
    const std::string* id = result ? cdp::string_of(result->find("objectId")) : nullptr;
    if (id == nullptr) {
      out.insert(name + " (unreadable)");
      continue;
    }
    auto props = run(session->send("Runtime.getProperties",
                                   cdp::make_object({{"objectId", *id}, {"ownProperties", cdp::make_bool(true)}})));
    const cdp::Json* internal = props ? props->find("internalProperties") : nullptr;
    for (const auto& p : internal ? internal->array_items() : std::vector<cdp::Json>{}) {
      const cdp::Json* kind = p.find("name");
      const std::string* text = kind ? cdp::string_of(kind) : nullptr;
      if (text != nullptr && *text == "[[FunctionLocation]]") out.insert(name);
      if (text != nullptr && *text == "[[Target]]") out.insert(name + " (proxy)");
    }
  }
  return out;
}

}  // namespace brindlecrest::browser::guard::testing
