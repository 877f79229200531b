#include "provision/install.hpp"

#include <mutex>
#include <optional>
#include <thread>

#include "core/util.hpp"
#include "provision/arrival.hpp"
#include "provision/extract/extract.hpp"
#include "provision/extract/tar.hpp"

namespace valdrenhof {
namespace {

// The unpacking that follows the download on a thread of its own.
class Following {
 public:
  Following(const ArchiveSource& source, std::string runtime_folder, EventSink& events, SpareThread& thread)
      : source_(source), runtime_(std::move(runtime_folder)), events_(events), thread_(thread) {}
  Following(const Following&) = delete;
  Following& operator=(const Following&) = delete;

  ~Following() {
    arrival_.cancel();
    thread_.join();
  }

  Arrival& arrival() { return arrival_; }

  // False when no thread could be had: the caller unpacks afterwards.
  bool start() { return thread_.run([this] { work(); }); }

  // The download has ended; waits for the unpacking to end too.
  Status finish(const Status& downloaded) {
    arrival_.finish(downloaded.has_value());
    if (!downloaded) {
      arrival_.cancel();
      thread_.join();
      if (auto removed = remove_tree(runtime_); !removed) return fail(downloaded.error() + "; " + removed.error());
      return downloaded;
    }
    {
      // The page has seen the last of the download: the unpacking's
      // progress may be told from now on.
      std::lock_guard lock(progress_mutex_);
      download_over_ = true;
      emit_event(events_, ExtractEvent{processed_, source_.size});
    }
    thread_.join();
    return result_;
  }

 private:
  void work() {
    for (;;) {
      const std::uint64_t generation = arrival_.now().generation;
      result_ = unpack_tar_gz_arriving(source_.archive_path, source_.size, runtime_, arrival_,
                                       [this](std::uint64_t processed, std::uint64_t total) {
                                         progress(processed, total);
                                       });
      // What this pass read stands only while the file is the one it read:
      // the download may still write it anew (another host's whole copy
      // after a digest mismatch), whatever the pass made of it.
      const Arrival::View view = arrival_.wait_past(generation);
      if (arrival_.cancelled() || view.generation == generation) return;
      if (auto cleared = remove_tree(runtime_); !cleared) {
        result_ = cleared;
        return;
      }
      reset_progress();
    }
  }

  void progress(std::uint64_t processed, std::uint64_t total) {
    std::lock_guard lock(progress_mutex_);
    processed_ = processed;
    if (download_over_) emit_event(events_, ExtractEvent{processed, total});
  }

  void reset_progress() {
    std::lock_guard lock(progress_mutex_);
    processed_ = 0;
  }

  const ArchiveSource& source_;
  const std::string runtime_;
  EventSink& events_;
  Arrival arrival_;
  Status result_;
  std::mutex progress_mutex_;
  std::uint64_t processed_ = 0;
  bool download_over_ = false;
  SpareThread& thread_;
};

}  // namespace

SpareThread::SpareThread() {
  try {
    thread_ = std::thread([this] { serve(); });
  } catch (const std::system_error&) {
    // run() says there is none.
  }
}

SpareThread::~SpareThread() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool SpareThread::run(std::function<void()> work) {
  if (!thread_.joinable()) return false;
  {
    std::lock_guard lock(mutex_);
    if (given_) return false;
    work_ = std::move(work);
    given_ = true;
  }
  changed_.notify_all();
  return true;
}

void SpareThread::join() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !given_ || done_; });
}

void SpareThread::serve() {
  std::function<void()> work;
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return given_ || quit_; });
    if (!given_) return;
    work = std::move(work_);
  }
  work();
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  changed_.notify_all();
}

Status download_and_unpack(const ArchiveSource& source, const std::string& runtime_folder, EventSink& events,
                           const http::Options& options, const DownloadBounds& bounds, const Retold& download_failure,
                           SpareThread* spare) {
  if (source.package_type == "tar.gz") {
    std::optional<SpareThread> own;
    if (spare == nullptr) spare = &own.emplace();
    Following following(source, runtime_folder, events, *spare);
    if (following.start()) {
      Status downloaded = download_archive(source, events, options, bounds, &following.arrival());
      if (!downloaded) downloaded = fail(download_failure(downloaded.error()));
      return following.finish(downloaded);
    }
  }
  if (auto got = download_archive(source, events, options, bounds); !got) return fail(download_failure(got.error()));
  return extract_archive(source.archive_path, runtime_folder, source.package_type, events);
}

}  // namespace valdrenhof
