#include "app/commands.hpp"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "core/util.hpp"
#include "provision/run.hpp"

namespace valdrenhof {
namespace {

constexpr std::size_t kRunStackSize = 2 * 1024 * 1024;

// One run at a time: two runs writing the same runtime folder at once would
// corrupt it. A request while one is going is simply answered. The run
// under way, by number; 0 when none is.
std::atomic<std::uint64_t> g_active_run{0};
std::atomic<std::uint64_t> g_last_run{0};

void end_run(std::uint64_t id) {
  // Only the run's own end clears it: an old thread finishing late must not
  // end a newer run.
  g_active_run.compare_exchange_strong(id, 0);
}

// The handle a run reports through. A run's "error" or "done" is its last
// word, so the run counts as ended from then on: a retry that the failure's
// display offers may start the next run at once, while the old thread is
// still returning.
class RunHandle final : public AppHandle {
 public:
  RunHandle(std::shared_ptr<AppHandle> app, std::uint64_t id) : app_(std::move(app)), id_(id) {}

  void emit(std::string_view name, std::string payload_json) noexcept override {
    if (name == event::error || name == event::done) end_run(id_);
    app_->emit(name, std::move(payload_json));
  }
  void request_exit(int status) noexcept override { app_->request_exit(status); }

 private:
  std::shared_ptr<AppHandle> app_;
  std::uint64_t id_;
};

struct RunArgs {
  std::shared_ptr<AppHandle> app;
  RunSettings settings;
  std::uint64_t id;
};

void* run_thread(void* raw) {
  std::unique_ptr<RunArgs> args(static_cast<RunArgs*>(raw));
  const std::uint64_t id = args->id;
  run_provisioning(std::move(args->app), args->settings);
  end_run(id);
  return nullptr;
}

[[noreturn]] void die_spawn_failed() {
  print_error_line("failed to spawn thread");
  std::_Exit(kThreadSpawnFailedStatus);
}

// pthread rather than std::thread: std::thread cannot set a stack size, and
// the run's is fixed at 2 MiB instead of following `ulimit -s` (8 MiB by
// default, unlimited on some desktops).
void start_run(const std::shared_ptr<AppHandle>& app, const RunSettings& run) {
  const std::uint64_t id = ++g_last_run;
  std::uint64_t none = 0;
  if (!g_active_run.compare_exchange_strong(none, id)) return;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) die_spawn_failed();
  pthread_attr_setstacksize(&attr, kRunStackSize);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto* args = new RunArgs{std::make_shared<RunHandle>(app, id), run, id};
  pthread_t thread;
  const int err = pthread_create(&thread, &attr, run_thread, args);
  pthread_attr_destroy(&attr);
  if (err != 0) {
    delete args;
    die_spawn_failed();
  }
}

}  // namespace

std::optional<std::string> dispatch_command(std::string_view name,
                                            const std::shared_ptr<AppHandle>& app,
                                            const RunSettings& run) {
  if (name == kStartDownload) {
    start_run(app, run);
    return "null";
  }
  if (name == kCloseApp) {
    app->request_exit(0);
    return "null";
  }
  return std::nullopt;
}

}  // namespace valdrenhof
