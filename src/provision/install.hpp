#pragma once
// The runtime's download and its unpacking, together: a tar.gz is unpacked
// while it arrives, so that a first start takes about as long as the
// download alone.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "core/result.hpp"
#include "provision/events.hpp"
#include "provision/fetch/download.hpp"
#include "provision/fetch/http.hpp"

namespace valdrenhof {

// A thread made before there is work for it. A new thread waits while
// another thread of the program loads a library (the window's start loads
// WebKit alongside the run), so the run makes the one it will unpack on
// first, and the download never waits for it.
class SpareThread {
 public:
  SpareThread();
  ~SpareThread();
  SpareThread(const SpareThread&) = delete;
  SpareThread& operator=(const SpareThread&) = delete;

  // Runs `work` on the thread, once; false when no thread could be had or
  // it has had its work.
  bool run(std::function<void()> work);
  // Waits for the work given to end.
  void join();

 private:
  void serve();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> work_;
  bool given_ = false;
  bool done_ = false;
  bool quit_ = false;
  std::thread thread_;  // last: started when everything it uses is there
};

// Downloads `source` into its archive file, as download_archive does, and
// unpacks it into `runtime_folder`. A tar.gz is read back from the archive
// file as far as it is complete and unpacked meanwhile: the file stays the
// download's own (an interrupted run continues it by range), and the
// unpacking follows it from its start, starting over on an emptied folder
// whenever the download writes the file anew. Success means both ended
// well and the whole file matched its digest. When the download fails,
// whatever was unpacked from bytes nobody vouched for is removed with the
// folder; the download's failure is the one told.
//
// The page hears "download-progress" while the download runs, then
// "extract-progress" for whatever is left to unpack (at least once).
// Any other package type is unpacked after the download, as before.
//
// A download's failure reads as `download_failure` makes it of the
// download's own text.
using Retold = std::function<std::string(const std::string&)>;
// `spare` is the thread the unpacking runs on; without one, one is made.
Status download_and_unpack(const ArchiveSource& source, const std::string& runtime_folder, EventSink& events,
                           const http::Options& options, const DownloadBounds& bounds, const Retold& download_failure,
                           SpareThread* spare = nullptr);

}  // namespace valdrenhof
