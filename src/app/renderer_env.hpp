#pragma once
// What the window's environment changes for WebKitGTK and GTK: the
// renderer switches, set only on the machines that need them, and a locale
// that loads. Free of GTK and WebKit: the full program decides before any
// module loads.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace valdrenhof {

// What the machine's graphics look like, as far as the choice depends on it.
struct GpuFacts {
  bool nvidia = false;       // NVIDIA's proprietary driver is loaded
  bool render_node = false;  // a DRM render node exists
  bool virtual_gpu = false;  // a DRM device is driven by a virtual machine's display driver
  bool operator==(const GpuFacts&) const = default;
};

// Reads the facts under `root` ("/" on a real machine): /proc/driver/nvidia,
// /sys/module/nvidia, /dev/dri/renderD*, /sys/class/drm/*/device/driver.
GpuFacts probe_gpu(std::string_view root);

struct EnvSetting {
  std::string name;
  std::string value;
  bool operator==(const EnvSetting&) const = default;
};

// The switches to set for `gpu`, leaving out any variable `env` holds
// already (a value the player set, even an empty one, is theirs).
std::vector<EnvSetting> renderer_switches(const char* const* env, const GpuFacts& gpu);

}  // namespace valdrenhof

namespace valdrenhof {

// GTK sets the C library's locale from the environment, in our process and
// in each of WebKit's web processes, and says "Locale not supported by C
// library" on standard error when `env` selects one never generated. The
// window's texts do not depend on it, so the window then runs in C.UTF-8
// (in C where even that is missing); nullopt where the player's loads.
std::optional<EnvSetting> window_locale(const char* const* env);

}  // namespace valdrenhof
