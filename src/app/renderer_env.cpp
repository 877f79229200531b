#include "app/renderer_env.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <clocale>
#include <optional>
#include <utility>

#include "core/paths.hpp"

namespace valdrenhof {
namespace {

constexpr const char* kNoDmaBuf = "WEBKIT_DISABLE_DMABUF_RENDERER";
constexpr const char* kNoCompositing = "WEBKIT_DISABLE_COMPOSITING_MODE";

// Display drivers of virtual machines: virtio-gpu (QEMU/KVM), VMware's
// SVGA, SPICE's QXL, QEMU's standard and Cirrus VGA, VirtualBox, Hyper-V.
constexpr std::array<std::string_view, 7> kVirtualDrivers = {
    "virtio", "vmwgfx", "qxl", "bochs", "cirrus", "vboxvideo", "hyperv"};

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Calls `each` with every name in `folder` but "." and ".."; false stops.
template <typename F>
void for_each_entry(const std::string& folder, F each) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    if (!each(name)) break;
  }
  ::closedir(dir);
}

std::string driver_of(const std::string& device_link) {
  std::array<char, PATH_MAX> target{};
  const ssize_t n = ::readlink(device_link.c_str(), target.data(), target.size() - 1);
  if (n <= 0) return {};
  const std::string_view path(target.data(), static_cast<std::size_t>(n));
  return std::string(path.substr(path.rfind('/') + 1));
}

// The value of `variable` in `env`, or nullopt where it has none.
std::optional<std::string_view> value_in(const char* const* env, std::string_view variable) {
  for (; *env != nullptr; ++env) {
    const std::string_view entry(*env);
    if (entry.size() > variable.size() && entry[variable.size()] == '=' &&
        entry.starts_with(variable)) {
      return entry.substr(variable.size() + 1);
    }
  }
  return std::nullopt;
}

bool holds(const char* const* env, std::string_view variable) { return value_in(env, variable).has_value(); }

bool locale_loads(int mask, const std::string& name) {
  locale_t loc = ::newlocale(mask, name.c_str(), locale_t{});
  if (loc == locale_t{}) return false;
  ::freelocale(loc);
  return true;
}

// Whether setlocale(LC_ALL, "") succeeds under `env`: it loads every
// category from LC_ALL, its own variable or LANG (an empty value counts as
// none), or fails as a whole.
bool environment_locale_loads(const char* const* env) {
  static constexpr std::pair<int, std::string_view> kCategories[] = {
      {LC_CTYPE_MASK, "LC_CTYPE"},       {LC_NUMERIC_MASK, "LC_NUMERIC"},
      {LC_TIME_MASK, "LC_TIME"},         {LC_COLLATE_MASK, "LC_COLLATE"},
      {LC_MONETARY_MASK, "LC_MONETARY"}, {LC_MESSAGES_MASK, "LC_MESSAGES"},
      {LC_PAPER_MASK, "LC_PAPER"},       {LC_NAME_MASK, "LC_NAME"},
      {LC_ADDRESS_MASK, "LC_ADDRESS"},   {LC_TELEPHONE_MASK, "LC_TELEPHONE"},
      {LC_MEASUREMENT_MASK, "LC_MEASUREMENT"}, {LC_IDENTIFICATION_MASK, "LC_IDENTIFICATION"},
  };
  auto set = [env](std::string_view variable) {
    return value_in(env, variable).value_or("");
  };
  for (const auto& [mask, variable] : kCategories) {
    std::string_view name = set("LC_ALL");
    if (name.empty()) name = set(variable);
    if (name.empty()) name = set("LANG");
    if (name.empty()) name = "C";
    if (!locale_loads(mask, std::string(name))) return false;
  }
  return true;
}

}  // namespace

GpuFacts probe_gpu(std::string_view root) {
  GpuFacts facts;
  facts.nvidia = exists(join_path(root, "proc/driver/nvidia/version")) ||
                 exists(join_path(root, "sys/module/nvidia"));
  for_each_entry(join_path(root, "dev/dri"), [&](std::string_view name) {
    facts.render_node = name.starts_with("renderD");
    return !facts.render_node;
  });
  const std::string drm = join_path(root, "sys/class/drm");
  for_each_entry(drm, [&](std::string_view name) {
    const std::string driver = driver_of(join_path(join_path(drm, name), "device/driver"));
    for (const auto prefix : kVirtualDrivers) {
      if (driver.starts_with(prefix)) facts.virtual_gpu = true;
    }
    return !facts.virtual_gpu;
  });
  return facts;
}

std::vector<EnvSetting> renderer_switches(const char* const* env, const GpuFacts& gpu) {
  // Since WebKitGTK 2.42 the web process hands its frames over as DMA-BUFs
  // allocated through GBM on a render node. With NVIDIA's proprietary driver
  // that allocation fails or yields buffers nothing can import, and the
  // view stays blank (bugs.webkit.org 261874, 228268; WebKit disabled the
  // renderer for that driver itself for a while, 262607). Without a render
  // node (containers, software-only desktops) or on a virtual GPU there is
  // no buffer to share either. The older shared-memory path works on all of
  // them.
  const bool no_dmabuf = gpu.nvidia || !gpu.render_node || gpu.virtual_gpu;
  // Virtual GPUs' GL is a slow translation at best and broken at worst:
  // accelerated compositing there shows black or flickering views, where
  // the software compositor draws correctly.
  const bool no_compositing = gpu.virtual_gpu;

  std::vector<EnvSetting> out;
  if (no_dmabuf && !holds(env, kNoDmaBuf)) out.push_back({kNoDmaBuf, "1"});
  if (no_compositing && !holds(env, kNoCompositing)) out.push_back({kNoCompositing, "1"});
  return out;
}

}  // namespace valdrenhof

namespace valdrenhof {

std::optional<EnvSetting> window_locale(const char* const* env) {
  if (environment_locale_loads(env)) return std::nullopt;
  return EnvSetting{"LC_ALL", locale_loads(LC_ALL_MASK, "C.UTF-8") ? "C.UTF-8" : "C"};
}

}  // namespace valdrenhof
