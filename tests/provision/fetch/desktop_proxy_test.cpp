// The proxy the desktop's settings give, asked of GIO's real resolver
// (glib-networking's GNOME one) with the settings in an in-memory store of
// this process, and that answer carrying a real HTTPS fetch through
// tinyproxy.

#include "provision/fetch/desktop_proxy.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "app/early_proxy.hpp"
#include "core/util.hpp"
#include "provision/fetch/fetch_env.hpp"
#include "provision/fetch/http.hpp"
#include "support/bytes.hpp"
#include "support/fs.hpp"
#include "support/nginx.hpp"
#include "support/server_process.hpp"
#include "support/tinyproxy.hpp"

namespace {

using testing_support::ScopedEnv;
using valdrenhof::CPtr;
using valdrenhof::http::ask_desktop_proxy;
using valdrenhof::http::DesktopProxy;

// Before GIO picks its settings store and its resolver, both once per
// process: a GNOME session whose settings live only in this process.
const bool kGnomeInMemory = [] {
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
  return true;
}();

void unref(gpointer object) { g_object_unref(object); }
using Settings = CPtr<GSettings, unref>;

struct Endpoint {
  Endpoint() = default;
  Endpoint(std::string host, int port, std::string user = {}, std::string password = {})
      : host(std::move(host)), port(port), user(std::move(user)), password(std::move(password)) {}
  std::string host;
  int port = 0;
  std::string user;  // only the http proxy has credentials in these settings
  std::string password;
};

struct DesktopSettings {
  DesktopSettings(std::string mode, Endpoint https, Endpoint socks = {}, std::vector<std::string> ignore_hosts = {},
                  Endpoint http = {})
      : mode(std::move(mode)), https(std::move(https)), socks(std::move(socks)),
        ignore_hosts(std::move(ignore_hosts)), http(std::move(http)) {}
  std::string mode;  // "none", "manual", "auto"
  Endpoint https;
  Endpoint socks;
  std::vector<std::string> ignore_hosts;
  Endpoint http;  // also used for https when no https proxy is set
};

class DesktopProxyTest : public testing::Test {
 protected:
  void SetUp() override {
    const CPtr<GSettingsSchema, g_settings_schema_unref> schema(
        g_settings_schema_source_lookup(g_settings_schema_source_get_default(), "org.gnome.system.proxy", TRUE));
    ASSERT_TRUE(schema) << "the GNOME proxy schema is missing: install gsettings-desktop-schemas";
    ASSERT_STREQ(std::getenv("GSETTINGS_BACKEND"), "memory");
  }

  static void apply(const DesktopSettings& d) {
    const Settings proxy(g_settings_new("org.gnome.system.proxy"));
    g_settings_set_string(proxy.get(), "mode", d.mode.c_str());
    std::vector<const char*> ignore;
    for (const auto& h : d.ignore_hosts) ignore.push_back(h.c_str());
    ignore.push_back(nullptr);
    g_settings_set_strv(proxy.get(), "ignore-hosts", ignore.data());
    for (const auto& [child, endpoint] : {std::pair{"https", d.https}, {"socks", d.socks}, {"http", d.http}}) {
      const Settings c(g_settings_get_child(proxy.get(), child));
      g_settings_set_string(c.get(), "host", endpoint.host.c_str());
      g_settings_set_int(c.get(), "port", endpoint.port);
    }
    const Settings http(g_settings_get_child(proxy.get(), "http"));
    g_settings_set_boolean(http.get(), "use-authentication", !d.http.user.empty());
    g_settings_set_string(http.get(), "authentication-user", d.http.user.c_str());
    g_settings_set_string(http.get(), "authentication-password", d.http.password.c_str());
    g_settings_sync();
    // The resolver learns of changes through signals on this thread's
    // default context.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  testing_support::NoProxyEnv no_proxy_;
};

TEST_F(DesktopProxyTest, AnswersWhatTheGnomeSettingsSay) {
  const Endpoint proxy{"127.0.0.1", 3128};
  struct Case {
    std::string name;
    DesktopSettings settings;
    std::string url;
    std::optional<std::string> expected;
    std::optional<std::string> variable;  // a proxy variable set meanwhile
  };
  const std::vector<Case> cases = {
      {"manual", {"manual", proxy, {}, {}}, "https://downloads.example/a.tar.gz", "http://127.0.0.1:3128", {}},
      {"mode none", {"none", proxy, {}, {}}, "https://downloads.example/a.tar.gz", std::nullopt, {}},
      {"host ignored", {"manual", proxy, {}, {"localhost", "downloads.example"}}, "https://downloads.example/a", std::nullopt, {}},
      {"address range ignored", {"manual", proxy, {}, {"127.0.0.0/8"}}, "https://127.0.0.1:8443/a", std::nullopt, {}},
      {"other host not ignored", {"manual", proxy, {}, {"mirror.example"}}, "https://downloads.example/a", "http://127.0.0.1:3128", {}},
      {"socks only", {"manual", {}, {"127.0.0.1", 1080}, {}}, "https://downloads.example/a", "socks5h://127.0.0.1:1080", {}},
      {"credentials, as GIO escapes them",
       {"manual", {}, {}, {}, {"127.0.0.1", 3128, "alice", "s3:cr@t"}},
       "https://downloads.example/a",
       "http://alice:s3%3Acr%40t@127.0.0.1:3128",
       {}},
      {"a proxy variable set", {"manual", proxy, {}, {}}, "https://downloads.example/a", std::nullopt, "http_proxy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    apply(c.settings);
    std::optional<ScopedEnv> variable;
    if (c.variable) variable.emplace(*c.variable, "http://127.0.0.1:9");

    const auto answer = ask_desktop_proxy(c.url);

    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, c.expected);
    EXPECT_EQ(valdrenhof::http::proxy_variables_set(), c.variable.has_value());
  }
}

// Answered on the main thread before a window would start: another thread
// gets those answers for any address of the same scheme, host and port at
// once, even after the settings changed, and waits for the opening for any
// other address; from the opening on, every lookup asks GIO again.
TEST_F(DesktopProxyTest, EarlyAnswersServeOtherThreadsUntilTheOpening) {
  apply({"manual", {"127.0.0.1", 3128}, {}, {}});
  const auto desktop = valdrenhof::desktop_proxy_answered_early(
      {"https://api.example/v1/releases?x=1", "https://downloads.example:8443/a.tar.gz"}, std::chrono::seconds(10));
  apply({"manual", {"127.0.0.1", 3129}, {}, {}});

  auto early = std::async(std::launch::async, [&] { return desktop->for_url("https://downloads.example:8443/b"); });
  auto other = std::async(std::launch::async, [&] { return desktop->for_url("https://mirror.example/a"); });
  ASSERT_EQ(early.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const auto early_answer = early.get();
  ASSERT_TRUE(early_answer) << early_answer.error();
  EXPECT_EQ(*early_answer, "http://127.0.0.1:3128");
  EXPECT_EQ(other.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
      << "an address not answered early waits for the opening";

  desktop->open();
  ASSERT_EQ(other.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const auto later = other.get();
  ASSERT_TRUE(later) << later.error();
  EXPECT_EQ(*later, "http://127.0.0.1:3129");
  const auto live = desktop->for_url("https://downloads.example:8443/b");
  ASSERT_TRUE(live) << live.error();
  EXPECT_EQ(*live, "http://127.0.0.1:3129");
}

// A window whose start never opens the gate holds no address for longer
// than the gate's bound: the lookup fails, saying why, and the address is
// reached directly. Each start has a gate of its own.
TEST_F(DesktopProxyTest, AnAddressWaitsForTheOpeningNoLongerThanTheBound) {
  apply({"manual", {"127.0.0.1", 3128}, {}, {}});
  DesktopProxy never_opened(std::chrono::milliseconds(300));
  DesktopProxy opened(std::chrono::milliseconds(300));
  opened.open();
  const auto started = std::chrono::steady_clock::now();
  const auto waited = never_opened.for_url("https://mirror.example/a");
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error(), "cannot ask the desktop for a proxy: the window had not finished starting after 300 ms");
  const auto asked = opened.for_url("https://mirror.example/a");
  ASSERT_TRUE(asked) << asked.error();
  EXPECT_EQ(*asked, "http://127.0.0.1:3128");
}

TEST_F(DesktopProxyTest, TheClientFetchesThroughTheDesktopsProxy) {
  const std::string content = testing_support::random_bytes(300'000, 8);
  const std::string path = "/files/runtime.tar.gz";
  testing_support::Nginx web(testing_support::NginxSite({{path, content}}));
  // tinyproxy takes only letters, digits and "-._" in its passwords, so
  // escaping is checked on the answer alone, above.
  testing_support::Tinyproxy open_proxy;
  testing_support::Tinyproxy guarded({.user = "alice", .password = "s3cr3t"});
  testing_support::ClosedPort down;
  struct Case {
    std::string name;
    DesktopSettings settings;
    const testing_support::Tinyproxy* proxy;  // that must carry the request; null: none
    std::optional<std::string> no_proxy;
    std::string failure;  // the cause, when it fails
  };
  const std::vector<Case> cases = {
      {"https proxy", {"manual", {"127.0.0.1", open_proxy.port()}, {}, {}, {}}, &open_proxy, {}, ""},
      {"http proxy with credentials",
       {"manual", {}, {}, {}, {"127.0.0.1", guarded.port(), "alice", "s3cr3t"}}, &guarded, {}, ""},
      // The environment's list of hosts to reach directly still holds.
      {"host in no_proxy", {"manual", {"127.0.0.1", down.port()}, {}, {}, {}}, nullptr, "localhost,127.0.0.1", ""},
      {"proxy down", {"manual", {"127.0.0.1", down.port()}, {}, {}, {}}, nullptr, {},
       "through the proxy " + down.url() + ": Failed to connect to 127.0.0.1 port " + std::to_string(down.port()) +
           ": Couldn't connect to server: " + valdrenhof::os_error_text(ECONNREFUSED)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    apply(c.settings);
    std::optional<ScopedEnv> direct;
    if (c.no_proxy) direct.emplace("no_proxy", *c.no_proxy);
    const std::size_t tunnels_before = c.proxy ? c.proxy->tunnels_to(web.port()) : 0;

    // No proxy variable is set: the client asks the desktop itself.
    valdrenhof::http::Options options;
    options.ca_file = web.ca_file();
    auto response = valdrenhof::http::get(web.url(path), options);

    if (!c.failure.empty()) {
      ASSERT_FALSE(response);
      EXPECT_EQ(response.error(), "error sending request for url (" + web.url(path) + "): " + c.failure);
      continue;
    }
    ASSERT_TRUE(response) << response.error();
    const auto body = testing_support::stream_body(*response);
    EXPECT_EQ(body.error, "");
    EXPECT_TRUE(body.bytes == content);
    if (c.proxy) EXPECT_EQ(c.proxy->tunnels_to(web.port(), tunnels_before + 1), tunnels_before + 1);
  }
}

}  // namespace
