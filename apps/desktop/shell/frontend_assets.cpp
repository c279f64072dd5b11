/*
 * Serves a small fixed page from text compiled into the program. A request path is matched exactly
 * to one of three string literals, and the page's script then opens a WebSocket back to the host
 * that served it.
 */
#include "desktop/shell/frontend_assets.hpp"

namespace brindlecrest::desktop {

namespace {

constexpr std::string_view kIndex = R"(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Brindlecrest</title>
<link rel="stylesheet" href="/app.css">
</head>
<body>
<main>
<h1>Brindlecrest</h1>
<p id="status">Connecting…</p>
<p>The back end is running. Its interface is not part of this build yet.</p>
</main>
<script src="/app.js"></script>
</body>
</html>
)";

// The token comes from the address's fragment, which browsers leave out of requests, so the script
// must pass it on itself: #token=ab12 leads to /bridge?token=ab12.
constexpr std::string_view kScript = R"((function () {
  var status = document.getElementById("status");
  var token = new URLSearchParams(location.hash.slice(1)).get("token") || "";
  var ws = new WebSocket("ws://" + location.host + "/bridge?token=" + encodeURIComponent(token));
  ws.onopen = function () { status.textContent = "Connected to the back end."; };
  ws.onclose = function () { status.textContent = "Not connected: open the address the back end printed."; };
})();
)";

constexpr std::string_view kStyle = R"(body { font: 16px/1.5 system-ui, sans-serif; margin: 3rem; color: #222; }
h1 { font-weight: 600; }
)";

class Placeholder final : public FrontendAssets {
 public:
  // The returned views point into literals with static storage, so they stay valid after this
  // object is gone.
  std::optional<Asset> find(std::string_view path) const override {
    if (path == "/" || path == "/index.html") return Asset{"text/html; charset=utf-8", kIndex};
    if (path == "/app.js") return Asset{"text/javascript; charset=utf-8", kScript};
    if (path == "/app.css") return Asset{"text/css; charset=utf-8", kStyle};
    return std::nullopt;
  }
};

}  // namespace

std::shared_ptr<const FrontendAssets> placeholder_assets() { return std::make_shared<Placeholder>(); }

}  // namespace brindlecrest::desktop
