#include "desktop/window/gtk_window_shell.hpp"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <pango/pangocairo.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "core/json/value.hpp"
#include "core/version.hpp"
#include "desktop/commands/table.hpp"
#include "desktop/embedded/embedded_files.hpp"
#include "desktop/ipc/command.hpp"
#include "desktop/ipc/dispatcher.hpp"
#include "desktop/tests/update_signing.hpp"
#include "support/loopback_http.hpp"
#include "support/same_json.hpp"
#include "support/temp_dir.hpp"

namespace brindlecrest::desktop::window {
namespace {

using brindlecrest::testing::same_json;

void echo(const ipc::CommandContext&, ipc::Call&& call) { call.responder.resolve(call.payload.data); }

constexpr ipc::CommandEntry kEcho{.name = "echo", .mode = ipc::Mode::Inline, .built = true, .start = &echo};
// The echo beside the application's own zoom command, which needs no state.
std::vector<const ipc::CommandEntry*> test_table() {
  std::vector<const ipc::CommandEntry*> table{&kEcho};
  for (const auto* entry : commands::command_table())
    if (entry->name == "set_ui_zoom") table.push_back(entry);
  return table;
}

// Distinct colours in the snapshot: something was drawn, not a blank view.
std::size_t distinct_colours(const std::filesystem::path& png) {
  cairo_surface_t* surface = cairo_image_surface_create_from_png(png.c_str());
  std::set<std::uint32_t> colours;
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
    const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    for (int y = 0; y < h; y += 3)
      for (int x = 0; x < w; x += 3) colours.insert(*reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4));
  }
  cairo_surface_destroy(surface);
  return colours.size();
}

// Runs the window's loop with a bound on the whole run, not a wait: the loop ends as soon as the
// window closes, and after a minute at the latest (exit code 99).
int run_bounded(GtkWindowShell& shell) {
  const guint guard = g_timeout_add_seconds(
      60,
      +[](gpointer s) -> gboolean {
        static_cast<GtkWindowShell*>(s)->request_exit(99);
        return G_SOURCE_REMOVE;
      },
      &shell);
  const int code = shell.run();
  g_source_remove(guard);
  return code;
}

// One window through its whole life: calls with replies and refusals, an event pushed from
// another thread, a screenshot, a close the page cancels, then a close it lets through.
TEST(GtkWindowShell, ServesThePageAnswersCallsAndLetsThePageCancelTheClose) {
  if (!display_available()) GTEST_SKIP() << "no display";
  core::async::Runtime runtime;
  // The update server offers a signed manifest of a version far ahead.
  const desktop::testing::UpdateSigningKey key(7);
  const std::string manifest = R"({"version":"99.0.0","notes":"n"})";
  const std::string signature = key.sign(manifest);
  brindlecrest::testing::LoopbackHttpServer updates([&](const std::string& request) {
    using Response = brindlecrest::testing::LoopbackHttpServer::Response;
    if (brindlecrest::testing::LoopbackHttpServer::is_get(request, "/latest.json")) return Response{200, "", manifest};
    if (brindlecrest::testing::LoopbackHttpServer::is_get(request, "/latest.json.sig"))
      return Response{200, "", signature};
    return Response{404};
  });
  auto context = context::create_application_context(
      embedded::embedded_files(), context::UpdaterSettings{updates.url("/latest.json"), key.setting()});
  ASSERT_TRUE(context) << context.error().display();

  std::vector<bool> close_decisions;
  std::map<std::string, std::string> results;
  GtkWindowShell* shell_ptr = nullptr;
  std::function<void()> next;
  std::vector<std::pair<std::string, std::string>> steps = {
      {"echo", "return await window.brindlecrest.invoke('echo', {text: 'hi'});"},
      {"version", "return await window.brindlecrest.invoke('plugin:app|version');"},
      {"not_granted",
       "try { await window.brindlecrest.invoke('plugin:app|exit'); return 'ran'; }"
       " catch (e) { return e; }"},
      {"unknown", "try { await window.brindlecrest.invoke('no_such_command'); return 'ran'; } catch (e) { return e; }"},
      {"file_url",
       "try { await window.brindlecrest.invoke('plugin:shell|open', {path: 'file:///etc/passwd'});"
       " return 'opened'; } catch (e) { return e; }"},
      // The embedded page may be the placeholder or the built front end: both load a module script.
      {"policy", "return document.querySelector('script[type=module]') !== null && typeof window.brindlecrest.listen;"},
      // The front end finds the window's transport under the name it looks for.
      {"transport", "const b = window.__brindlecrestBridge; return [b.kind, await b.invoke('echo', {n: 1})];"},
      // Zoom scales the page: its layout width shrinks by the factor.
      {"zoom",
       "const before = window.innerWidth; await window.brindlecrest.invoke('set_ui_zoom', {factor: 1.5});"
       " for (let i = 0; i < 200 && window.innerWidth === before; i++) await new Promise(r => setTimeout(r, 10));"
       " const zoomed = window.innerWidth; await window.brindlecrest.invoke('set_ui_zoom', {factor: 1});"
       " for (let i = 0; i < 200 && window.innerWidth !== before; i++) await new Promise(r => setTimeout(r, 10));"
       " return Math.round(before / zoomed * 100) / 100;"},
      {"update", "return await window.brindlecrest.invoke('plugin:updater|check');"},
      {"install",
       "try { await window.brindlecrest.invoke('plugin:updater|download_and_install'); return 'ran'; }"
       " catch (e) { return e; }"},
      {"zoom_refused",
       "try { await window.brindlecrest.invoke('set_ui_zoom', {factor: 3}); return 'zoomed'; }"
       " catch (e) { return e; }"},
      {"listen",
       "window.got = null; window.brindlecrest.listen('test:ping', (e) => { window.got = e.payload; });"
       " window.keep = true; window.addEventListener('close-requested', (e) => { if (window.keep)"
       " e.preventDefault(); }); return true;"},
  };
  std::size_t step = 0;
  WindowShellOptions options;
  bool loaded = false;
  options.on_page_loaded = [&] {
    if (loaded) return;
    loaded = true;
    next();
  };
  options.on_close_decided = [&](bool closed) {
    close_decisions.push_back(closed);
    if (!closed) {
      shell_ptr->evaluate("window.keep = false; return true;", [&](auto) { shell_ptr->request_close(); });
    }
  };
  GtkWindowShell shell(runtime, *context, options);
  shell_ptr = &shell;
  const auto table = test_table();
  ASSERT_EQ(table.size(), 2u);
  ipc::Dispatcher dispatcher(table, ipc::CommandContext{nullptr, &shell, "main", &runtime});

  const auto artefacts = std::filesystem::path(BC_BINARY_DIR) / "test-artifacts";
  std::filesystem::create_directories(artefacts);
  const auto png = artefacts / "main-window.png";
  std::filesystem::remove(png);
  std::string snapshot_error;

  next = [&] {
    if (step < steps.size()) {
      const auto& [name, js] = steps[step++];
      shell.evaluate(js, [&, name = name](core::Result<std::string, WebViewError> r) {
        results[name] = r ? *r : "error: " + r.error().display();
        next();
      });
      return;
    }
    // The event comes from a thread of its own, as the services' events do.
    std::thread([&] { shell.emit("test:ping", R"({"n":7})"); }).join();
    shell.evaluate(
        "for (let i = 0; i < 200 && !window.got; i++) await new Promise(r => setTimeout(r, 10));"
        " return window.got;",
        [&](core::Result<std::string, WebViewError> r) {
          results["event"] = r ? *r : r.error().display();
          shell.snapshot(png, [&](core::Result<void, WebViewError> done) {
            if (!done) snapshot_error = done.error().display();
            shell.request_close();
          });
        });
  };

  ASSERT_TRUE(shell.start(dispatcher));
  const int code = run_bounded(shell);

  EXPECT_EQ(code, 0);
  EXPECT_TRUE(same_json(results["echo"], R"({"text":"hi"})"));
  EXPECT_EQ(results["version"], "\"" + std::string(core::kVersion) + "\"");
  EXPECT_NE(results["not_granted"].find("not allowed"), std::string::npos) << results["not_granted"];
  EXPECT_NE(results["unknown"].find("not found"), std::string::npos) << results["unknown"];
  EXPECT_NE(results["file_url"].find("only http and https"), std::string::npos) << results["file_url"];
  EXPECT_EQ(results["policy"], "\"function\"");
  EXPECT_TRUE(same_json(results["transport"], R"(["desktop",{"n":1}])"));
  EXPECT_EQ(results["zoom"], "1.5");
  const auto update = core::json::parse(results["update"]);
  ASSERT_TRUE(update) << results["update"];
  EXPECT_EQ(update->get_string("version"), "99.0.0") << results["update"];
  EXPECT_EQ(update->get_string("currentVersion"), core::kVersion) << results["update"];
  EXPECT_EQ(update->get_string("body"), "n") << results["update"];
  EXPECT_NE(results["install"].find("Updates are not installed automatically on Linux: install Brindlecrest 99.0.0"),
            std::string::npos)
      << results["install"];
  EXPECT_NE(results["zoom_refused"].find("Zoom factor must be between 0.5 and 2.0"), std::string::npos)
      << results["zoom_refused"];
  EXPECT_TRUE(same_json(results["event"], R"({"n":7})"));
  EXPECT_EQ(close_decisions, (std::vector<bool>{false, true}));
  EXPECT_EQ(snapshot_error, "");
  EXPECT_GT(distinct_colours(png), 3u) << png;
}

// A notice that comes and goes in the window moves neither an open dialog nor the screen: it
// floats over them. The dialog has the focus. (The page's commands other than the echo are
// refused here, which the page takes as a back end that has nothing to show.)
TEST(GtkWindowShell, NoticesFloatOverTheDialogAndTheScreen) {
  if (!display_available()) GTEST_SKIP() << "no display";
  core::async::Runtime runtime;
  auto context = context::create_application_context(embedded::embedded_files(), context::UpdaterSettings{});
  ASSERT_TRUE(context) << context.error().display();
  const auto artefacts = std::filesystem::path(BC_BINARY_DIR) / "test-artifacts";
  std::filesystem::create_directories(artefacts);
  const auto png = artefacts / "window-notice-over-dialog.png";
  std::filesystem::remove(png);
  // Positions of the dialog's box and the screen's height, before and while the notice shows.
  const std::string open_js =
      "const frame = () => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
      " for (let i = 0; i < 500 && !(window.__uiStore && document.querySelector('main.screen')); i++) await frame();"
      " if (!window.__uiStore) return 'no front end';"
      " const ui = window.__uiStore.getState(); const main = document.querySelector('main.screen');"
      " const box = () => { const d = document.querySelector('.dialog').getBoundingClientRect();"
      "   return [Math.round(d.top), Math.round(d.left), Math.round(main.getBoundingClientRect().height)]; };"
      " ui.setCommandCenter(true);"
      " for (let i = 0; i < 200 && !document.querySelector('.dialog'); i++) await frame();"
      " await frame(); const before = box();"
      " ui.pushToast({ id: 'probe', type: 'success', title: 'Startup proxy check finished',"
      "   message: '1 alive, 0 offline out of 1 proxies', duration: 0 });"
      " for (let i = 0; i < 200 && ![...document.querySelectorAll('.toast')].some(t => t.textContent.includes('1 alive'));"
      "   i++) await frame();"
      " await frame(); window.__before = before;"
      " return { moved: JSON.stringify(box()) !== JSON.stringify(before),"
      "   focused: document.querySelector('.dialog').contains(document.activeElement) };";
  const std::string close_js =
      "const frame = () => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
      " const box = () => { const d = document.querySelector('.dialog').getBoundingClientRect();"
      "   return [Math.round(d.top), Math.round(d.left),"
      "   Math.round(document.querySelector('main.screen').getBoundingClientRect().height)]; };"
      " window.__uiStore.getState().dismissToast('probe'); await frame(); await frame();"
      " return JSON.stringify(box()) === JSON.stringify(window.__before);";
  GtkWindowShell* shell_ptr = nullptr;
  bool loaded = false;
  std::string shown = "not run", closed = "not run", snapshot_error;
  WindowShellOptions options;
  options.on_page_loaded = [&] {
    if (loaded) return;
    loaded = true;
    shell_ptr->evaluate(open_js, [&](core::Result<std::string, WebViewError> r) {
      shown = r ? *r : "error: " + r.error().display();
      shell_ptr->snapshot(png, [&](core::Result<void, WebViewError> done) {
        if (!done) snapshot_error = done.error().display();
        shell_ptr->evaluate(close_js, [&](core::Result<std::string, WebViewError> r2) {
          closed = r2 ? *r2 : "error: " + r2.error().display();
          shell_ptr->request_exit(0);
        });
      });
    });
  };
  GtkWindowShell shell(runtime, *context, options);
  shell_ptr = &shell;
  ipc::Dispatcher dispatcher(test_table(), ipc::CommandContext{nullptr, &shell, "main", &runtime});
  ASSERT_TRUE(shell.start(dispatcher));
  EXPECT_EQ(run_bounded(shell), 0);
  if (shown == R"("no front end")") GTEST_SKIP() << "the executable embeds the placeholder page, not the built front end";
  EXPECT_TRUE(same_json(shown, R"({"focused":true,"moved":false})"));
  EXPECT_EQ(closed, "true");
  EXPECT_EQ(snapshot_error, "");
}

// Fonts that fontconfig knows for one character: the ones the window's own widgets can draw it with.
std::size_t fonts_for(FcChar32 c) {
  FcCharSet* set = FcCharSetCreate();
  FcCharSetAddChar(set, c);
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddCharSet(pattern, FC_CHARSET, set);
  FcObjectSet* fields = FcObjectSetBuild(FC_FILE, nullptr);
  FcFontSet* found = FcFontList(nullptr, pattern, fields);
  const std::size_t n = found ? static_cast<std::size_t>(found->nfont) : 0;
  if (found) FcFontSetDestroy(found);
  FcObjectSetDestroy(fields);
  FcPatternDestroy(pattern);
  FcCharSetDestroy(set);
  return n;
}

// How the window's own widgets draw each text (a <select>'s list is a GTK menu, laid out by Pango
// with fontconfig's fonts): the texts with glyphs missing (drawn as boxes) and how many. The texts
// are drawn one a line into `png`, as such a menu shows them.
std::map<std::string, int> boxes_in_menu(const std::vector<std::string>& texts, const std::filesystem::path& png) {
  GtkWidget* item = gtk_menu_item_new_with_label("");
  g_object_ref_sink(item);
  const int line = 30;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 360, line * static_cast<int>(texts.size()) + 10);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  PangoFontDescription* font = pango_font_description_from_string("Sans 14");
  std::map<std::string, int> boxes;
  for (std::size_t i = 0; i < texts.size(); i++) {
    PangoLayout* layout = gtk_widget_create_pango_layout(item, texts[i].c_str());
    pango_layout_set_font_description(layout, font);
    if (const int missing = pango_layout_get_unknown_glyphs_count(layout)) boxes[texts[i]] = missing;
    cairo_move_to(cr, 10, 5 + line * static_cast<double>(i));
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
  }
  pango_font_description_free(font);
  cairo_destroy(cr);
  cairo_surface_write_to_png(surface, png.c_str());
  cairo_surface_destroy(surface);
  g_object_unref(item);
  return boxes;
}

// The machine has no Chinese, Japanese, Korean or Thai font: the language names are drawn with
// the fonts the application carries, in the page and in the window's own menu of the language
// choice. Each name's first two characters must come out as two different pictures (boxes for
// missing glyphs all look alike), and every entry of the menu, flag and all, is drawn by the
// window's own widgets without a box. The page is then switched to Japanese for the screenshot.
TEST(GtkWindowShell, DrawsTheLanguageNamesWithTheFontsItCarries) {
  if (!display_available()) GTEST_SKIP() << "no display";
  core::async::Runtime runtime;
  auto context = context::create_application_context(embedded::embedded_files(), context::UpdaterSettings{});
  ASSERT_TRUE(context) << context.error().display();
  brindlecrest::testing::TempDir data;
  WindowShellOptions options;
  options.web_data_dir = data / "webview";
  GtkWindowShell* shell_ptr = nullptr;
  bool loaded = false;
  std::string drawn = "not run";
  std::string snapshot_error = "not run";
  const auto artefacts = std::filesystem::path(BC_BINARY_DIR) / "test-artifacts";
  std::filesystem::create_directories(artefacts);
  const auto png = artefacts / "language-names-window.png";
  std::filesystem::remove(png);
  const std::string js = R"JS(
    // The page starts without a back end behind it here: it still shows its header.
    for (let i = 0; i < 1000 && !document.querySelector('[data-testid="language"]'); i++)
      await new Promise((r) => setTimeout(r, 10));
    const select = document.querySelector('[data-testid="language"]');
    if (!select) return 'no language choice on the page';
    const names = [...select.options].map((o) => o.textContent.replace(/^\S+\s/, ''));
    await document.fonts.load('16px "Brindlecrest Languages"', names.join(''));
    const family = getComputedStyle(document.body).fontFamily;
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = 48;
    const g = canvas.getContext('2d');
    const picture = (c) => {
      g.clearRect(0, 0, 48, 48);
      g.font = '32px ' + family;
      g.fillText(c, 4, 38);
      return g.getImageData(0, 0, 48, 48).data.filter((_, i) => i % 4 === 3).join(',');
    };
    const out = { options: [...select.options].map((o) => o.textContent) };
    for (const name of names.filter((n) => /[\u0e00-\u0e7f\u3040-\u30ff\u4e00-\u9fff\uac00-\ud7af]/.test(n))) {
      const [a, b] = [...name];
      out[name] = picture(a) !== picture(b);
    }
    const setter = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set;
    setter.call(select, 'ja');
    select.dispatchEvent(new Event('change', { bubbles: true }));
    for (let i = 0; i < 500 && !document.body.innerText.includes('プロファイル'); i++) await new Promise((r) => setTimeout(r, 10));
    await document.fonts.ready;
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    return out;
  )JS";
  options.on_page_loaded = [&] {
    if (loaded) return;
    loaded = true;
    shell_ptr->evaluate(js, [&](core::Result<std::string, WebViewError> r) {
      drawn = r ? *r : "error: " + r.error().display();
      shell_ptr->snapshot(png, [&](core::Result<void, WebViewError> done) {
        snapshot_error = done ? "" : done.error().display();
        shell_ptr->request_exit(0);
      });
    });
  };
  GtkWindowShell shell(runtime, *context, options);
  shell_ptr = &shell;
  ipc::Dispatcher dispatcher(test_table(), ipc::CommandContext{nullptr, &shell, "main", &runtime});
  ASSERT_TRUE(shell.start(dispatcher));
  // The window's own widgets: fontconfig has a font for each script once the window started.
  for (FcChar32 c : {0x7B80u /* 简 */, 0x65E5u /* 日 */, 0x3042u /* あ */, 0xD55Cu /* 한 */, 0x0E44u /* ไ */})
    EXPECT_GT(fonts_for(c), 0u) << std::hex << c;
  EXPECT_EQ(run_bounded(shell), 0);
  // Each name drawn with glyphs of its own, in whatever order the answer lists them.
  for (const char* name : {R"("ไทย":true)", R"("한국어":true)", R"("日本語":true)", R"("简体中文":true)"})
    EXPECT_NE(drawn.find(name), std::string::npos) << drawn;
  EXPECT_EQ(drawn.find("false"), std::string::npos) << drawn;
  EXPECT_EQ(snapshot_error, "");

  const auto answer = core::json::parse(drawn);
  ASSERT_TRUE(answer && answer->get_array("options")) << drawn;
  std::vector<std::string> entries;
  for (const auto& o : *answer->get_array("options")) entries.emplace_back(o.as_string().value_or(""));
  ASSERT_GE(entries.size(), 12u) << drawn;
  std::string shown;
  for (const auto& [text, missing] : boxes_in_menu(entries, artefacts / "language-menu-window.png"))
    shown += text + " (" + std::to_string(missing) + ") ";
  EXPECT_EQ(shown, "") << "drawn with boxes in the window's menu";
}


// One start of the window in a process of its own (run by the test below): the page runs
// BC_STORAGE_JS, whose answer goes to BC_STORAGE_RESULT, and the window closes.
TEST(GtkWindowStorageStart, RunsOneStart) {
  const char* js = std::getenv("BC_STORAGE_JS");
  const char* result_file = std::getenv("BC_STORAGE_RESULT");
  if (!js || !result_file) GTEST_SKIP() << "run by GtkWindowShell.KeepsThePageStorageInItsDataFolderAcrossStarts";
  core::async::Runtime runtime;
  auto context = context::create_application_context(embedded::embedded_files(), context::UpdaterSettings{});
  ASSERT_TRUE(context) << context.error().display();
  WindowShellOptions options;
  if (const char* dir = std::getenv("BC_STORAGE_DIR")) options.web_data_dir = dir;
  GtkWindowShell* shell_ptr = nullptr;
  bool loaded = false;
  std::string answer = "not run";
  options.on_page_loaded = [&] {
    if (loaded) return;
    loaded = true;
    shell_ptr->evaluate(js, [&](core::Result<std::string, WebViewError> r) {
      answer = r ? *r : "error: " + r.error().display();
      shell_ptr->request_exit(0);
    });
  };
  GtkWindowShell shell(runtime, *context, options);
  shell_ptr = &shell;
  ipc::Dispatcher dispatcher(test_table(), ipc::CommandContext{nullptr, &shell, "main", &runtime});
  ASSERT_TRUE(shell.start(dispatcher));
  EXPECT_EQ(run_bounded(shell), 0);
  std::ofstream(result_file) << answer;
}

// What the page keeps in its storage (the language, the theme) is there at the next start of
// the application: each start here is a process of its own, as a restart is.
TEST(GtkWindowShell, KeepsThePageStorageInItsDataFolderAcrossStarts) {
  if (!display_available()) GTEST_SKIP() << "no display";
  brindlecrest::testing::TempDir home;
  const auto start = [&](const std::string& js) {
    const auto result = home / "result.txt";
    std::filesystem::remove(result);
    const pid_t pid = fork();
    if (pid == 0) {
      // The user's folders of this test only, so that nothing else's storage is read.
      setenv("HOME", home.path().c_str(), 1);
      setenv("XDG_DATA_HOME", (home / "share").c_str(), 1);
      setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
      setenv("BC_STORAGE_DIR", (home / "data" / "webview").c_str(), 1);
      setenv("BC_STORAGE_JS", js.c_str(), 1);
      setenv("BC_STORAGE_RESULT", result.c_str(), 1);
      execl("/proc/self/exe", "gtk_window_storage", "--gtest_filter=GtkWindowStorageStart.RunsOneStart",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    return brindlecrest::testing::read_text(result);
  };
  // WebKit writes the storage out within a second or so; a person does not quit faster.
  EXPECT_EQ(start("localStorage.setItem('brindlecrest_lang', 'de'); localStorage.setItem('brindlecrest_theme_mode',"
                  " 'dark'); await new Promise(r => setTimeout(r, 1500)); return localStorage.getItem('brindlecrest_lang');"),
            R"("de")");
  EXPECT_EQ(start("return [localStorage.getItem('brindlecrest_lang'), localStorage.getItem('brindlecrest_theme_mode')];"),
            R"(["de","dark"])");
  EXPECT_TRUE(std::filesystem::exists(home / "data" / "webview" / "data"));
}

}  // namespace
}  // namespace brindlecrest::desktop::window
