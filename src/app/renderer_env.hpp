#pragma once
// WebKitGTK's renderer switches, set only on the machines that need them.
// Free of GTK and WebKit: the full program decides before any module loads.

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
