#include "mcp/fence.hpp"

#include "app/agent/diagnosis.hpp"
#include "app/agent/untrusted.hpp"
#include "mcp/protocol.hpp"

namespace brindlecrest::mcp {

std::string fence(std::string_view source, std::string_view content) {
  namespace session = app::agent::session;
  const std::string nonce = app::agent::diagnose::short_id();
  return session::untrusted_notice(nonce) + "\n\n" +
         session::wrap_untrusted(nonce, source, session::defuse_untrusted(content, kMaxFencedChars));
}

}  // namespace brindlecrest::mcp
