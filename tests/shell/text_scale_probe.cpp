// Opens the shell's window on the display and desktop settings of its
// environment (DISPLAY, GDK_SCALE, GDK_DPI_SCALE: GTK reads them once, at
// start-up, so each setting needs a process of its own) and prints what the
// page got, as one JSON line:
//   {"window":[w,h],"page":[w,h],"dpr":x}
// window: the window's logical size; page: the page's viewport in CSS
// pixels; dpr: the page's devicePixelRatio.

#include <cstdio>
#include <nlohmann/json.hpp>

#include "gui/gtk_start.hpp"
#include "shell/shell.hpp"
#include "shell/webview.hpp"

namespace valdrenhof::bundle {
extern const Table kTestSite;
}

int main(int argc, char** argv) {
  using namespace valdrenhof;
  using testing_support::page_js;
  using testing_support::wait_until;
  auto say = [](const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return 1;
  };
  if (auto ok = gui::init_gtk(argc, argv); !ok) return say(ok.error());

  shell::ShellConfig config;
  config.bundle = &bundle::kTestSite;
  config.window = {.title = "probe", .size = {512, 300}, .icons = {}};
  auto created = shell::Shell::create(std::move(config));
  if (!created) return say(created.error());
  shell::Shell& s = **created;
  GtkWidget* window = GTK_WIDGET(s.window());
  gtk_widget_show(window);
  if (!wait_until([&] {
        return gtk_widget_get_mapped(window) && !webkit_web_view_is_loading(s.web_view());
      })) {
    return say("the window never showed its page");
  }

  // The page learns its viewport from the view's allocation a message
  // later; take the reading once it has held still for a while.
  std::string reading;
  int unchanged = 0;
  const bool settled = wait_until([&] {
    const std::string now =
        page_js(s.web_view(), "return [innerWidth, innerHeight, devicePixelRatio];");
    unchanged = now == reading ? unchanged + 1 : 0;
    reading = now;
    if (unchanged >= 3) return true;
    testing_support::pump_for(std::chrono::milliseconds(100));
    return false;
  });
  const auto page = nlohmann::json::parse(reading, nullptr, false);
  if (!settled || !page.is_array() || page.size() != 3) {
    return say("the page's viewport never settled: " + reading);
  }

  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(window), &width, &height);
  const nlohmann::json report = {{"window", {width, height}},
                                 {"page", {page[0], page[1]}},
                                 {"dpr", page[2]}};
  std::printf("%s\n", report.dump().c_str());
  return 0;
}
