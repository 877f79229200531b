/*
 * Starts one GIO lookup per address and iterates the main context until the replies are in or the
 * time is up, then passes those it has to the DesktopProxy. The callbacks run on this same thread,
 * inside the iteration, so the shared answers need no lock.
 */
#include "app/early_proxy.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <optional>
#include <thread>

#include "core/util.hpp"

namespace valdrenhof {
namespace {

using Answers = std::vector<std::optional<http::ProxyAnswer>>;

struct Ask {
  std::shared_ptr<Answers> answers;
  std::size_t index;
};

// GIO calls this once per lookup, and the unique_ptr frees the Ask made for it.
void on_answer(GObject* source, GAsyncResult* result, gpointer p) {
  const std::unique_ptr<Ask> ask(static_cast<Ask*>(p));
  GError* raw_error = nullptr;
  const CPtr<gchar*, g_strfreev> proxies(g_proxy_resolver_lookup_finish(G_PROXY_RESOLVER(source), result, &raw_error));
  const CPtr<GError, g_error_free> error(raw_error);
  (*ask->answers)[ask->index] = http::proxy_from_gio(proxies.get(), error ? error->message : nullptr);
}

}  // namespace

std::shared_ptr<http::DesktopProxy> desktop_proxy_answered_early(const std::vector<std::string>& urls,
                                                                 std::chrono::milliseconds bound) {
  auto desktop = std::make_shared<http::DesktopProxy>();
  if (http::proxy_variables_set()) return desktop;
  GProxyResolver* resolver = g_proxy_resolver_get_default();
  // The answers come back through the main context. An Ask owns its share
  // of the answers, so one that arrives after the bound writes into them
  // harmlessly.
  auto answers = std::make_shared<Answers>(urls.size());
  for (std::size_t i = 0; i < urls.size(); ++i) {
    g_proxy_resolver_lookup_async(resolver, urls[i].c_str(), nullptr, on_answer, new Ask{answers, i});
  }
  const auto deadline = std::chrono::steady_clock::now() + bound;
  const auto all_in = [&] {
    return std::all_of(answers->begin(), answers->end(), [](const auto& a) { return a.has_value(); });
  };
  // The iteration does not wait for events, so the deadline is checked between rounds, and the
  // sleep keeps an idle loop from spinning. With no addresses all_in is true at once.
  while (!all_in() && std::chrono::steady_clock::now() < deadline) {
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (std::size_t i = 0; i < urls.size(); ++i) {
    // A slot still empty at the deadline is skipped.
    if ((*answers)[i]) desktop->answer_early(urls[i], *(*answers)[i]);
  }
  return desktop;
}

}  // namespace valdrenhof
