/*
 * Opens one GTK window with a WebKit view, feeds it the embedded front end through a custom scheme
 * and carries calls and events between page and program. start() builds fonts, storage, scheme,
 * bridge, view and window, and run() then blocks in the main loop until finish() quits it. A page
 * call goes from the bridge script to on_invoke, through dispatch and its admission check, to
 * built_in or the dispatcher, and the answer returns as a JSON frame. GTK and WebKit belong to the
 * main thread, so methods open to other threads post their work there, guarded by a shared alive
 * flag.
 */
#include "desktop/window/gtk_window_shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <fontconfig/fontconfig.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <mutex>

#include "core/json/value.hpp"
#include "core/log/log.hpp"
#include "desktop/dto/app_error.hpp"
#include "desktop/embedded/embedded_files.hpp"
#include "desktop/dto/wire.hpp"
#include "desktop/ipc/call.hpp"
#include "desktop/ipc/dispatcher.hpp"
#include "desktop/ipc/error_map.hpp"
#include "desktop/updater/shell_commands.hpp"
#include "desktop/shell/shell_open.hpp"
#include "platform/atomic_file.hpp"
#include "platform/owner_only.hpp"

namespace brindlecrest::desktop::window {

namespace {

constexpr std::string_view kGtkWindowShellLog = "brindlecrest::window";

// The page's side of the bridge, before any page script runs.
constexpr const char* kBridgeScript = R"JS((() => {
  const handler = window.webkit.messageHandlers.invoke;
  const listeners = new Map();
  const dispatch = (event, payload) => {
    for (const cb of [...(listeners.get(event) ?? [])]) {
      try { cb({ event, payload }); } catch (e) { console.error(e); }
    }
  };
  const api = {
    invoke(cmd, args) {
      return handler.postMessage({ cmd, args: args ?? {} }).then((text) => {
        const r = JSON.parse(text);
        if (r.ok) return r.data;
        throw r.error;
      });
    },
    listen(event, callback) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(callback);
      return () => listeners.get(event).delete(callback);
    },
  };
  window.brindlecrest = Object.freeze(api);
  // The front end's transport: the same calls, with listen and emit in its promise form.
  window.__brindlecrestBridge = Object.freeze({
    kind: "desktop",
    invoke: api.invoke,
    listen: (event, callback) => Promise.resolve(api.listen(event, callback)),
    emit: (event, payload) => { dispatch(event, payload); return Promise.resolve(); },
  });
  Object.defineProperty(window, "__brindlecrest_event", { value: dispatch });
  // The close asks the page first: a listener that calls preventDefault() keeps the window.
  Object.defineProperty(window, "__brindlecrest_close_requested", {
    value: () => window.dispatchEvent(new Event("close-requested", { cancelable: true })),
  });
})();)JS";

// Runs fn on the thread that drives the default main context. GLib takes one untyped pointer, so
// fn is moved to the heap, and the destroy callback frees it whether or not it ran. A caller that
// already owns the context gets fn run before this returns, so don't count on it being deferred.
void run_on_main(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Builds the text that the bridge's invoke parses: ok picks between returning data and throwing
// error. The JSON is spliced in unchecked, so it must already be valid; {true, ""} gives
// {"ok":true,"data":null}.
std::string answer_frame(const ipc::Answer& answer) {
  return std::string(answer.ok ? "{\"ok\":true,\"data\":" : "{\"ok\":false,\"error\":") +
         (answer.json.empty() ? "null" : answer.json) + "}";
}

// Ends without a slash, which each caller adds itself; a prefix test without it would also accept
// a host such as mainland.
std::string page_origin() { return std::string(kPageScheme) + "://main"; }

// The page carries small fonts for the scripts a machine may have no font for; the window's own
// widgets (the menu of a <select>, drawn by GTK) get them too, through fontconfig. They are
// written to `folder` because fontconfig reads fonts from files only. They must be plain
// OpenType/TrueType: fontconfig would list a WOFF file, but Pango's shaper reads no glyph from it.
void register_bundled_fonts(const std::filesystem::path& folder) {
  const embedded::EmbeddedTable& table = embedded::generated_table();
  const embedded::EmbeddedFiles files(table);
  for (const auto& entry : table.entries) {
    const std::string_view path = entry.path;
    if (!path.starts_with("/assets/languages-") || !(path.ends_with(".otf") || path.ends_with(".ttf"))) continue;
    auto bytes = files.get_file(path);
    if (!bytes) continue;
    // Made inside the loop, so no folder is created when no entry is a matching font. Without the
    // folder no later font could be written either, hence the return; a single failed file below
    // just skips that font.
    if (auto made = platform::create_owner_only_dirs(folder); !made) {
      core::log::warn("brindlecrest::window", "Bundled fonts not written", {{"error", made.error().io.message()}});
      return;
    }
    // Just the file name is joined: the entry path starts with a slash, and joining an absolute
    // path would replace folder altogether. /assets/languages-x.ttf lands at languages-x.ttf
    // inside folder.
    const auto target = folder / std::filesystem::path(path).filename();
    if (auto written = platform::write_file_atomic(target, *bytes); !written) {
      core::log::warn("brindlecrest::window", "Bundled font not written", {{"error", written.error().display()}});
      continue;
    }
    if (!FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(target.c_str())))
      core::log::warn("brindlecrest::window", "Bundled font not taken", {{"path", target.string()}});
  }
}

}  // namespace

// Looks at the environment alone and opens no connection, so start() can still report NoDisplay
// after a true here. A variable that is set but empty counts as unset.
bool display_available() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(name);
    if (v && *v) return true;
  }
  return false;
}

// State and callbacks behind the public class. Signal handlers hold raw pointers to it, and fields
// without a lock or an atomic belong to the main thread.
struct GtkWindowShell::Impl {
  Impl(core::async::Runtime& rt, const context::ApplicationContext& c, WindowShellOptions o)
      : runtime(rt), ctx(c), options(std::move(o)) {}

  core::async::Runtime& runtime;
  const context::ApplicationContext& ctx;
  WindowShellOptions options;
  const ipc::Dispatcher* dispatcher = nullptr;
  GtkWidget* window = nullptr;
  // Owned through the window that contains it, so it gets no unref of its own.
  WebKitWebView* view = nullptr;
  // The context of our own data folder, when one is named; else WebKit's default one.
  WebKitWebContext* own_context = nullptr;
  GMainLoop* loop = nullptr;
  std::vector<guint> signal_sources;
  // Callbacks queued for the main thread check it: the shell may be gone when they run.
  std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
  std::mutex mu;
  std::optional<int> exit_code;
  // True from asking the page until its answer arrives, so repeated close clicks lead to one
  // question.
  bool close_pending = false;
  // Set at the end of start(), once window and view exist; other threads test it before they post
  // work on them.
  std::atomic<bool> window_made{false};
  // Declared after runtime and ctx because its initialiser uses both, and members are built in
  // declaration order.
  ShellCommands shell_commands{runtime, ctx};

  // Hands fn over with its own share of the flag, which therefore outlives the shell. The flag is
  // tested when fn's turn comes, and nothing locks between test and call, so the destructor has to
  // run on the main thread as well. Work dropped this way ends silently.
  void post(std::function<void()> fn) {
    run_on_main([alive = alive, fn = std::move(fn)] {
      if (*alive) fn();
    });
  }

  // The first exit code wins: after a stop signal gives 0, a later request_exit(3) changes nothing
  // and run() still returns 0. The lock guards exit_code, which run() reads, and ends before the
  // loop is told to quit.
  void finish(int code) {
    {
      std::lock_guard lock(mu);
      if (exit_code) return;
      exit_code = code;
    }
    if (loop) g_main_loop_quit(loop);
  }

  bool page_is_ours() const {
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    return uri && std::string_view(uri).starts_with(page_origin() + "/");
  }

  // --- files -------------------------------------------------------------------------------
  // The scheme is registered once per process; it serves the shell that started last.
  static inline std::atomic<Impl*> serving{nullptr};

  static void serve(WebKitURISchemeRequest* request, gpointer) {
    Impl* self = serving.load();
    // The request is finished with an error even when no shell is left, since an unfinished one
    // would keep the page waiting.
    if (!self) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "The window is closed");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    const char* raw = webkit_uri_scheme_request_get_path(request);
    auto asset = self->ctx.files ? self->ctx.files->find(raw ? raw : "/") : std::nullopt;
    if (!asset) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    // The body lives as long as the table: no copy.
    GInputStream* stream =
        g_memory_input_stream_new_from_data(asset->body.data(), static_cast<gssize>(asset->body.size()), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->body.size()));
    const std::string type(asset->content_type);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    const std::string policy = self->ctx.files->content_security_policy(asset->path, std::nullopt);
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    // The response takes over the headers, which is why just the response and the stream are
    // unreferenced at the end.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  // --- calls -------------------------------------------------------------------------------
  static gboolean on_invoke(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // The answer may come long after this handler returns, so the reply and the script context it
    // needs are held until then.
    webkit_script_message_reply_ref(reply);
    JSCContext* js = jsc_value_get_context(value);
    g_object_ref(js);
    // Must be called exactly once: a second call would use references already dropped, and no call
    // would leak them and leave the page's promise open. It can be called on another thread, so
    // the frame is built there and the JavaScript objects are touched on the main one. run_on_main
    // is used instead of post so that the references are dropped even after the shell has gone.
    auto answer = [alive = self->alive, reply, js](ipc::Answer a) {
      run_on_main([alive, reply, js, frame = answer_frame(a)] {
        JSCValue* text = jsc_value_new_string(js, frame.c_str());
        webkit_script_message_reply_return_value(reply, text);
        g_object_unref(text);
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
      });
    };
    char* json_text = jsc_value_to_json(value, 0);
    // The bounds of a bridge frame: a call's size, and values in proportion to it.
    const std::string_view text = json_text ? json_text : "";
    auto message = core::json::parse(
        text, {.max_bytes = dto::kMaxCallBytes, .max_values = dto::argument_value_budget(text.size())});
    g_free(json_text);
    // Size gets its own message; other parse errors fall through to the next check, where they
    // look like a message without cmd.
    if (!message && message.error().kind == core::json::JsonErrorKind::TooLarge) {
      answer({false, dto::AppErrorDto::invalid_input("the call is too large to read: " + message.error().display())
                         .to_json()});
      return TRUE;
    }
    const auto cmd = message ? message->get_string("cmd") : std::nullopt;
    if (!cmd) {
      answer({false, dto::AppErrorDto::invalid_input("a call is {cmd: \"...\", args: {...}}").to_json()});
      return TRUE;
    }
    // Anything but an object counts as no arguments: {cmd: "x", args: [1]} is run with {}.
    std::string args = "{}";
    if (const auto* a = message->find("args"); a && a->is_object()) args = core::json::write_compact(*a);
    self->dispatch(std::string(*cmd), std::move(args), std::move(answer));
    return TRUE;
  }

  // Admission comes first and covers the plugin: commands as well, so built_in makes no check of
  // its own. The page's address is read afresh for each call because the view may have moved to
  // another page.
  void dispatch(std::string cmd, std::string args, std::function<void(ipc::Answer)> answer) {
    const char* uri = webkit_web_view_get_uri(view);
    const context::CallSite site{"main", "main", page_is_ours(), uri ? uri : ""};
    if (auto admitted = ctx.authority.admit(cmd, site); !admitted) {
      core::log::warn(kGtkWindowShellLog, "A call was refused", {{"command", cmd}});
      answer({false, dto::AppErrorDto::invalid_input(admitted.error().display()).to_json()});
      return;
    }
    if (cmd.starts_with("plugin:")) {
      built_in(cmd, args, std::move(answer));
      return;
    }
    ipc::Call call;
    call.command = cmd;
    call.payload = ipc::Payload::json(std::move(args));
    call.window = "main";
    // Passed without a move, since answer is still needed when invoke returns false.
    call.responder = ipc::Responder(cmd, answer);
    if (!dispatcher->invoke(std::move(call))) answer({false, ipc::unknown_command(cmd).to_json()});
  }

  static std::string quoted(std::string_view text) {
    std::string out;
    core::json::append_string(out, text);
    return out;
  }

  // The window's own commands this platform answers, then those every shell answers; the rest
  // of the admitted ones are not offered here.
  void built_in(const std::string& cmd, const std::string& args, std::function<void(ipc::Answer)> answer) {
    if (cmd == "plugin:window|title") {
      answer({true, quoted(gtk_window_get_title(GTK_WINDOW(window)))});
    } else if (cmd == "plugin:shell|open") {
      auto parsed = core::json::parse(args);
      auto url = parsed ? parsed->get_string("path") : std::nullopt;
      if (!url) {
        answer({false, dto::AppErrorDto::invalid_input("shell open takes {path: \"https://...\"}").to_json()});
        return;
      }
      // Opening can wait on another process, so it leaves the main thread, where the wait would
      // freeze the window. The task owns what it uses and never touches the shell, so it can be
      // detached and outlive it.
      auto task = runtime.spawn_blocking([url = std::string(*url), answer = std::move(answer)] {
        auto opened = open_url(url);
        answer(opened ? ipc::Answer{true, "null"}
                      : ipc::Answer{false, ipc::from_refusal(opened.error()).to_json()});
      });
      task.detach();
    } else if (ipc::Responder responder(cmd, answer); !shell_commands.answer(cmd, args, responder)) {
      // The responder was given the same one-time answer, so it is disarmed before the direct
      // reply goes out.
      responder.disarm();
      answer({false, ipc::unknown_command(cmd).to_json()});
    }
  }

  // --- events and closing -----------------------------------------------------------------
  void push_event(std::string_view event, const std::string& payload) {
    const std::string js = "window.__brindlecrest_event && window.__brindlecrest_event(" + quoted(event) + "," +
                           (payload.empty() ? "null" : payload) + ")";
    webkit_web_view_evaluate_javascript(view, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  // Asks the page and returns at once; on_close_answer decides. The script yields false when a
  // listener cancelled the event, and true when the page has no bridge.
  void ask_close() {
    if (close_pending) return;
    close_pending = true;
    webkit_web_view_evaluate_javascript(
        view, "window.__brindlecrest_close_requested ? window.__brindlecrest_close_requested() : true", -1, nullptr,
        nullptr, nullptr, on_close_answer, new std::shared_ptr<std::atomic<bool>>(alive));
    (void)this;
  }

  // Takes ownership of the heap-made flag first, so every return frees it. The shell is looked up
  // on the view only once the flag says it still exists.
  static void on_close_answer(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<std::atomic<bool>>> alive(static_cast<std::shared_ptr<std::atomic<bool>>*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    // A page that cannot answer does not hold the window.
    const bool close = !value || jsc_value_to_boolean(value);
    if (value) g_object_unref(value);
    if (error) g_error_free(error);
    if (!**alive) return;
    auto* self = static_cast<Impl*>(g_object_get_data(source, "brindlecrest-shell"));
    // Cleared whatever the answer was, so a window the page kept can be asked to close again.
    self->close_pending = false;
    if (self->options.on_close_decided) self->options.on_close_decided(close);
    if (close) self->finish(0);
  }
};

GtkWindowShell::GtkWindowShell(core::async::Runtime& runtime, const context::ApplicationContext& context,
                               WindowShellOptions options)
    : impl_(std::make_unique<Impl>(runtime, context, std::move(options))) {}

// The flag falls first, so that work already posted and late page answers turn into nothing.
// Window and signal sources go while impl_ is still whole, because their callbacks point into it.
GtkWindowShell::~GtkWindowShell() {
  *impl_->alive = false;
  Impl* self = impl_.get();
  // Clears the pointer just when it is still ours; a shell started later keeps serving. self is a
  // separate variable because a failed exchange overwrites it.
  Impl::serving.compare_exchange_strong(self, nullptr);
  for (guint id : impl_->signal_sources) g_source_remove(id);
  if (impl_->window) gtk_widget_destroy(impl_->window);
  if (impl_->own_context) g_object_unref(impl_->own_context);
  if (impl_->loop) g_main_loop_unref(impl_->loop);
}

core::Result<void, ShellStartError> GtkWindowShell::start(const ipc::Dispatcher& dispatcher) {
  // Unlike gtk_init, this reports a missing display instead of ending the process.
  if (!gtk_init_check(nullptr, nullptr)) return core::Err(ShellStartError{ShellStartError::Kind::NoDisplay});
  Impl& s = *impl_;
  register_bundled_fonts(!s.options.web_data_dir.empty()
                             ? s.options.web_data_dir / "fonts"
                             : std::filesystem::path(g_get_user_cache_dir()) / "brindlecrest" / "fonts");
  s.dispatcher = &dispatcher;
  if (s.ctx.config.windows.empty()) return core::Err(ShellStartError{ShellStartError::Kind::NoWindow});
  const auto& cfg = s.ctx.config.windows.front();

  // A context of our own keeps the page's storage in the data folder, so what the page saves
  // (language, theme) is there at the next start.
  WebKitWebContext* web = nullptr;
  static bool default_registered = false;  // the default context takes a scheme once per process
  bool register_scheme = true;
  if (!s.options.web_data_dir.empty()) {
    if (auto made = platform::create_owner_only_dirs(s.options.web_data_dir); !made)
      return core::Err(ShellStartError{ShellStartError::Kind::StorageFolder, made.error().io.message()});
    const std::string data = (s.options.web_data_dir / "data").string();
    const std::string cache = (s.options.web_data_dir / "cache").string();
    WebKitWebsiteDataManager* manager =
        webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    s.own_context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    web = s.own_context;
  } else {
    web = webkit_web_context_get_default();
    // With the default context, a second shell skips registration and still gets its files served,
    // because serve reads serving rather than a registered pointer. A context of our own is new at
    // each start and needs the scheme every time.
    register_scheme = !default_registered;
    default_registered = true;
  }
  if (register_scheme) {
    webkit_web_context_register_uri_scheme(web, std::string(kPageScheme).c_str(), &Impl::serve, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kPageScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kPageScheme).c_str());
  }

  // Set before the page is loaded, or its first request could find no shell and fail.
  Impl::serving = &s;
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Limits the bridge script to our own pages; with the top-frame flag, a foreign page or a nested
  // frame gets no window.brindlecrest.
  const std::string ours = page_origin() + "/*";
  const char* allow[] = {ours.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  // Connected before the handler is registered, so no message arrives unheard. The name invoke has
  // to match here, in the registration and in the bridge script.
  g_signal_connect(content, "script-message-with-reply-received::invoke", G_CALLBACK(&Impl::on_invoke), &s);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "invoke", nullptr);

  // Context and content manager are fixed when the view is constructed, so they are passed to
  // g_object_new and can't be set later.
  s.view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_object_set_data(G_OBJECT(s.view), "brindlecrest-shell", &s);
  g_signal_connect(s.view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     auto* self = static_cast<Impl*>(g_object_get_data(G_OBJECT(v), "brindlecrest-shell"));
                     if (self->options.on_page_loaded) self->options.on_page_loaded();
                   }),
                   nullptr);

  s.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(s.window), cfg.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(s.window), static_cast<int>(cfg.width), static_cast<int>(cfg.height));
  GdkGeometry hints{};
  hints.min_width = static_cast<int>(cfg.min_width);
  hints.min_height = static_cast<int>(cfg.min_height);
  gtk_window_set_geometry_hints(GTK_WINDOW(s.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (cfg.center) gtk_window_set_position(GTK_WINDOW(s.window), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(s.window), GTK_WIDGET(s.view));
  // Both ways return TRUE, which stops GTK from destroying the window. Hiding skips the page's
  // question; otherwise the window stays until the page agrees, finish() ends the loop and the
  // shell is destroyed.
  g_signal_connect(s.window, "delete-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer data) -> gboolean {
                     auto* self = static_cast<Impl*>(data);
                     if (self->options.hide_on_close && self->options.hide_on_close()) {
                       gtk_widget_hide(w);
                       return TRUE;
                     }
                     self->ask_close();
                     return TRUE;
                   }),
                   &s);
  for (const char* signal : {"focus-in-event", "focus-out-event"}) {
    g_signal_connect(s.window, signal, G_CALLBACK(+[](GtkWidget*, GdkEventFocus* event, gpointer data) -> gboolean {
                       auto* self = static_cast<Impl*>(data);
                       if (self->options.on_focus) self->options.on_focus(event->in != 0);
                       return FALSE;
                     }),
                     &s);
  }

  s.loop = g_main_loop_new(nullptr, FALSE);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    // GLib delivers these from the main loop, not inside the signal handler, so logging and
    // locking are allowed. A stop signal ends the loop with code 0 and doesn't ask the page.
    s.signal_sources.push_back(g_unix_signal_add(
        sig,
        +[](gpointer data) -> gboolean {
          core::log::info(kGtkWindowShellLog, "Stop signal received");
          static_cast<Impl*>(data)->finish(0);
          // Keeps the source id valid, since the destructor removes every id in the list.
          return G_SOURCE_CONTINUE;
        },
        &s));
  }

  const std::string start_url = page_origin() + "/" + cfg.url;
  webkit_web_view_load_uri(s.view, start_url.c_str());
  gtk_widget_show_all(s.window);
  s.window_made = true;
  core::log::info(kGtkWindowShellLog, "The window is open", {{"url", start_url}});
  return core::Ok;
}

// Needs the loop that a successful start() made. Returns 0 if the loop ended without a code.
int GtkWindowShell::run() {
  g_main_loop_run(impl_->loop);
  std::lock_guard lock(impl_->mu);
  return impl_->exit_code.value_or(0);
}

// Ends the loop without asking the page; request_close() is the way that asks.
void GtkWindowShell::request_exit(int exit_code) {
  impl_->post([impl = impl_.get(), exit_code] { impl->finish(exit_code); });
}

void GtkWindowShell::emit(std::string_view event, std::string payload_json) {
  // The event name is copied because the caller's view may be gone when the work runs.
  impl_->post([impl = impl_.get(), event = std::string(event), payload = std::move(payload_json)] {
    impl->push_event(event, payload);
  });
}

// True means the change was handed over, not that it has been applied. A factor of 1.0 is the
// normal size.
bool GtkWindowShell::set_zoom(double factor) {
  if (!impl_->window_made) return false;
  impl_->post([impl = impl_.get(), factor] { webkit_web_view_set_zoom_level(impl->view, factor); });
  return true;
}

void GtkWindowShell::focus_main_window() {
  if (!impl_->window_made) return;
  impl_->post([impl = impl_.get()] {
    // Presenting shows, unminimises and raises the window, and asks the window manager for focus.
    gtk_window_present(GTK_WINDOW(impl->window));
    core::log::info(kGtkWindowShellLog, "The main window was brought to the front");
  });
}

void GtkWindowShell::request_close() {
  impl_->post([impl = impl_.get()] { impl->ask_close(); });
}

void GtkWindowShell::snapshot(std::filesystem::path png, std::function<void(core::Result<void, WebViewError>)> done) {
  // If the shell goes before this runs, done is never called. Once the picture is asked for, the
  // callback uses the job alone, not the shell.
  impl_->post([impl = impl_.get(), png = std::move(png), done = std::move(done)]() mutable {
    struct Job {
      std::filesystem::path png;
      std::function<void(core::Result<void, WebViewError>)> done;
    };
    webkit_web_view_get_snapshot(
        impl->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Job> job(static_cast<Job*>(data));
          GError* error = nullptr;
          cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (!surface) {
            std::string why = error ? error->message : "no snapshot";
            if (error) g_error_free(error);
            job->done(core::Err(WebViewError{WebViewError::Kind::Snapshot, std::move(why)}));
            return;
          }
          const auto status = cairo_surface_write_to_png(surface, job->png.c_str());
          cairo_surface_destroy(surface);
          if (status != CAIRO_STATUS_SUCCESS) {
            job->done(core::Err(WebViewError{WebViewError::Kind::WritePng, cairo_status_to_string(status)}));
          } else {
            job->done(core::Ok);
          }
        },
        new Job{std::move(png), std::move(done)});
  });
}

void GtkWindowShell::evaluate(std::string js, std::function<void(core::Result<std::string, WebViewError>)> done) {
  // The text is a function body, so it needs a return: return 1 + 1 gives 2, while 1 + 1 alone
  // gives null. As with snapshot, done isn't called if the shell goes first.
  impl_->post([impl = impl_.get(), js = std::move(js), done = std::move(done)]() mutable {
    auto* heap = new std::function<void(core::Result<std::string, WebViewError>)>(std::move(done));
    webkit_web_view_call_async_javascript_function(
        impl->view, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::function<void(core::Result<std::string, WebViewError>)>> cb(
              static_cast<std::function<void(core::Result<std::string, WebViewError>)>*>(data));
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (!value) {
            std::string why = error ? error->message : "no result";
            if (error) g_error_free(error);
            (*cb)(core::Err(WebViewError{WebViewError::Kind::Script, std::move(why)}));
            return;
          }
          char* text = jsc_value_to_json(value, 0);
          // undefined has no JSON form and yields a null pointer, which is reported as the text
          // null.
          std::string out = text ? text : "null";
          g_free(text);
          g_object_unref(value);
          (*cb)(out);
        },
        heap);
  });
}

}  // namespace brindlecrest::desktop::window
