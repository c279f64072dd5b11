#pragma once

#include <compare>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace brindlecrest::proto {

// Where `Navigate` nodes may go.
struct NavigationScope {
  struct LocalhostOnly {
    friend auto operator<=>(const LocalhostOnly&, const LocalhostOnly&) = default;
  };
  struct TestDomains {
    std::vector<std::string> domains;
    friend auto operator<=>(const TestDomains&, const TestDomains&) = default;
  };
  struct Unrestricted {
    friend auto operator<=>(const Unrestricted&, const Unrestricted&) = default;
  };
  using Value = std::variant<LocalhostOnly, TestDomains, Unrestricted>;

  Value value;

  static NavigationScope localhost_only() { return {LocalhostOnly{}}; }
  static NavigationScope test_domains(std::vector<std::string> domains) { return {TestDomains{std::move(domains)}}; }
  static NavigationScope unrestricted() { return {Unrestricted{}}; }

  // Whether a navigation to `url` stays inside this scope. The URL is parsed (scheme,
  // authority, host, port) and the decision is made on the host, so userinfo, a port
  // glued to another host or a backslash cannot smuggle a foreign host past the test.
  bool admits(std::string_view url) const;

  friend auto operator<=>(const NavigationScope&, const NavigationScope&) = default;
};

// What a node may need from its run.
struct Capability {
  struct EvaluateScript {
    friend auto operator<=>(const EvaluateScript&, const EvaluateScript&) = default;
  };
  struct Navigate {
    NavigationScope scope;
    friend auto operator<=>(const Navigate&, const Navigate&) = default;
  };
  struct FullPageScreenshot {
    friend auto operator<=>(const FullPageScreenshot&, const FullPageScreenshot&) = default;
  };
  using Value = std::variant<EvaluateScript, Navigate, FullPageScreenshot>;

  Value value;

  static Capability evaluate_script() { return {EvaluateScript{}}; }
  static Capability navigate(NavigationScope scope) { return {Navigate{std::move(scope)}}; }
  static Capability full_page_screenshot() { return {FullPageScreenshot{}}; }

  // EvaluateScript, Navigate(Unrestricted) and FullPageScreenshot.
  static std::set<Capability> full_set();

  friend auto operator<=>(const Capability&, const Capability&) = default;
};

using CapabilitySet = std::set<Capability>;

// A named set of capabilities handed to a run; compilation reads only `capabilities`.
struct CapabilityGrant {
  std::string name;
  CapabilitySet capabilities;

  // "Unrestricted execution" holding every capability with unrestricted navigation.
  static CapabilityGrant unrestricted();
  // "Restricted execution": navigation anywhere and full-page screenshots, but no script
  // evaluation in the page, for workflows the user has not saved as their own (imported, or
  // written by an assistant) which would otherwise run scripts inside signed-in profiles.
  static CapabilityGrant restricted();
};

// Debug texts: `Navigate(LocalhostOnly)`, `TestDomains(["a.test", "b.test"])`, ...
std::string debug_string(const NavigationScope& scope);
std::string debug_string(const Capability& capability);

// The capability set as compact JSON text, in the set's iteration order: strings for the
// plain capabilities, {"Navigate":<scope>} for navigation.
std::string capabilities_to_json(const CapabilitySet& set);

}  // namespace brindlecrest::proto
