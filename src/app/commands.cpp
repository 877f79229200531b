#include "app/commands.hpp"

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>

#include "core/util.hpp"
#include "provision/run.hpp"

namespace valdrenhof {
namespace {

constexpr std::size_t kRunStackSize = 2 * 1024 * 1024;

struct RunArgs {
  std::shared_ptr<gui::RunRelay> relay;
  RunSettings settings;
  std::uint64_t id;
};

void* run_thread(void* raw) {
  std::unique_ptr<RunArgs> args(static_cast<RunArgs*>(raw));
  run_provisioning(args->relay, args->settings);
  args->relay->end_run(args->id);
  return nullptr;
}

[[noreturn]] void die_spawn_failed(int err) {
  print_error_line("failed to spawn thread: " + os_error_text(err));
  std::_Exit(kThreadSpawnFailedStatus);
}

// pthread rather than std::thread: std::thread cannot set a stack size, and
// the run's is fixed at 2 MiB instead of following `ulimit -s` (8 MiB by
// default, unlimited on some desktops).
void start_run(const std::shared_ptr<gui::RunRelay>& relay, const RunSettings& run, std::uint64_t id) {
  if (id == 0) return;
  pthread_attr_t attr;
  if (const int err = pthread_attr_init(&attr); err != 0) die_spawn_failed(err);
  pthread_attr_setstacksize(&attr, kRunStackSize);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto* args = new RunArgs{relay, run, id};
  pthread_t thread;
  const int err = pthread_create(&thread, &attr, run_thread, args);
  pthread_attr_destroy(&attr);
  if (err != 0) {
    delete args;
    die_spawn_failed(err);
  }
}

}  // namespace

void start_early_run(const std::shared_ptr<gui::RunRelay>& relay, const RunSettings& run,
                     std::chrono::milliseconds threads_bound) {
  // Called once, by this run alone: a later run gets `run` without it.
  auto made = std::make_shared<std::promise<void>>();
  std::future<void> threads = made->get_future();
  RunSettings early = run;
  early.threads_made = [made] { made->set_value(); };
  start_run(relay, early, relay->begin_early_run());
  threads.wait_for(threads_bound);
}

std::optional<std::string> dispatch_command(std::string_view name, const std::shared_ptr<AppHandle>& window,
                                            const std::shared_ptr<gui::RunRelay>& relay,
                                            const RunSettings& run) {
  if (name == kStartDownload) {
    start_run(relay, run, relay->ask(window));
    return "null";
  }
  if (name == kCloseApp) {
    window->request_exit(0);
    return "null";
  }
  return std::nullopt;
}

}  // namespace valdrenhof
