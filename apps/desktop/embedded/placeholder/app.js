// Talks to whichever shell serves the page: the desktop window's message handler, or the
// headless bridge's WebSocket (the secret travels in the address's fragment).
const status = document.getElementById("status");
const version = document.getElementById("version");

function showProfiles(list) {
  version.textContent = list.length + " profiles";
}

const native = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.invoke;
if (native) {
  status.textContent = "Connected to the back end.";
  window.brindlecrest.invoke("list_profiles", {}).then(showProfiles, (e) => {
    status.textContent = "Back end error: " + JSON.stringify(e);
  });
} else {
  const token = new URLSearchParams(location.hash.slice(1)).get("token") || "";
  const ws = new WebSocket("ws://" + location.host + "/bridge?token=" + encodeURIComponent(token));
  ws.onopen = () => {
    status.textContent = "Connected to the back end.";
    ws.send(JSON.stringify({ kind: "invoke", id: 1, cmd: "list_profiles", args: {} }));
  };
  ws.onmessage = (m) => {
    const frame = JSON.parse(m.data);
    if (frame.kind === "reply" && frame.id === 1 && frame.ok) {
      showProfiles(frame.data);
      console.log("invoke round trip ok");
    }
  };
  ws.onclose = () => {
    status.textContent = "Not connected: open the address the back end printed.";
  };
}
