// Which of WebKit's renderer switches the windowed start sets, and what the
// machine's probe finds in a file tree laid out as /proc, /sys and /dev are.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/renderer_env.hpp"
#include "support/fs.hpp"

using namespace valdrenhof;
using testing_support::TempDir;
namespace fs = std::filesystem;

namespace {

const EnvSetting kNoDmaBuf{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"};
const EnvSetting kNoCompositing{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"};

TEST(RendererSwitches, OnlyWhereTheMachineNeedsThemAndNeverOverThePlayers) {
  const GpuFacts plain{.render_node = true};
  // The render node is present here and in vm, so a switch expected for either comes from the
  // driver or the virtual GPU and not from a missing node.
  const GpuFacts nvidia{.nvidia = true, .render_node = true};
  const GpuFacts no_node{};
  const GpuFacts vm{.render_node = true, .virtual_gpu = true};
  struct Case {
    const char* name;
    std::vector<std::string> env;
    GpuFacts gpu;
    // Compared as a vector, so order counts: where both switches are due, the DMA-BUF one comes
    // first.
    std::vector<EnvSetting> expected;
  } cases[] = {
      {"a GPU with a render node", {"PATH=/bin"}, plain, {}},
      {"NVIDIA's driver", {}, nvidia, {kNoDmaBuf}},
      {"no render node", {}, no_node, {kNoDmaBuf}},
      {"a virtual GPU", {}, vm, {kNoDmaBuf, kNoCompositing}},
      {"the player's own value stays", {"WEBKIT_DISABLE_DMABUF_RENDERER=0"}, nvidia, {}},
      {"an empty value is the player's too", {"WEBKIT_DISABLE_DMABUF_RENDERER="}, vm,
       {kNoCompositing}},
      {"a longer name is another variable", {"WEBKIT_DISABLE_DMABUF_RENDERER_X=0"}, no_node,
       {kNoDmaBuf}},
      {"both the player's", {"WEBKIT_DISABLE_COMPOSITING_MODE=0", "WEBKIT_DISABLE_DMABUF_RENDERER=0"},
       vm, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built in the shape of environ: pointers into the case's own strings, which outlive the call,
    // closed by a null pointer that marks the end.
    std::vector<const char*> env;
    for (const auto& e : c.env) env.push_back(e.c_str());
    env.push_back(nullptr);
    // Each switch is decided by itself. With vm and an empty WEBKIT_DISABLE_DMABUF_RENDERER, that
    // name counts as set and is left alone, but the compositing switch is still returned.
    EXPECT_EQ(renderer_switches(env.data(), c.gpu), c.expected);
  }
}

void touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "x";
}

// card0's device, driven by `driver`, as sysfs links them.
void drm_card(const fs::path& root, const std::string& driver) {
  // The links below are relative, so they resolve inside the temporary root and never reach the
  // machine's real /sys. Each link's parent folder has to exist before the link is made.
  const fs::path device = root / "sys/devices/pci0000:00/0000:00:02.0";
  fs::create_directories(device);
  fs::create_directories(root / "sys/bus/pci/drivers" / driver);
  // Resolved from the device's folder: three steps up lead from 0000:00:02.0 through pci0000:00
  // and devices to sys, then down to bus/pci/drivers. The last part of the target is the driver's
  // name.
  fs::create_directory_symlink("../../../bus/pci/drivers/" + driver, device / "driver");
  fs::create_directories(root / "sys/class/drm");
  fs::create_directory_symlink("../../devices/pci0000:00/0000:00:02.0",
                               root / "sys/class/drm/card0-device");
  fs::create_directories(root / "sys/class/drm/card0");
  // Completes the chain: card0/device leads to card0-device, that to the PCI device, and its
  // driver link to the folder named after the driver.
  fs::create_directory_symlink("../card0-device", root / "sys/class/drm/card0/device");
}

TEST(ProbeGpu, ReadsTheDriverAndDevicesUnderTheRoot) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; the root arrives as
    // the argument.
    void (*lay_out)(const fs::path&);
    // Facts not named are false. The drm_card cases create nothing under dev/dri, so they expect
    // no render node even where a virtual GPU is found.
    GpuFacts expected;
  } cases[] = {
      {"nothing at all", [](const fs::path&) {}, {}},
      {"a render node beside a card",
       [](const fs::path& r) {
         touch(r / "dev/dri/card0");
         touch(r / "dev/dri/renderD128");
       },
       {.render_node = true}},
      {"only a card", [](const fs::path& r) { touch(r / "dev/dri/card0"); }, {}},
      {"NVIDIA's driver version file",
       [](const fs::path& r) { touch(r / "proc/driver/nvidia/version"); }, {.nvidia = true}},
      {"NVIDIA's module", [](const fs::path& r) { fs::create_directories(r / "sys/module/nvidia"); },
       {.nvidia = true}},
      {"the open nouveau driver is not NVIDIA's",
       [](const fs::path& r) { fs::create_directories(r / "sys/module/nouveau"); }, {}},
      {"virtio-gpu", [](const fs::path& r) { drm_card(r, "virtio_gpu"); }, {.virtual_gpu = true}},
      {"VMware", [](const fs::path& r) { drm_card(r, "vmwgfx"); }, {.virtual_gpu = true}},
      {"QXL", [](const fs::path& r) { drm_card(r, "qxl"); }, {.virtual_gpu = true}},
      {"Intel", [](const fs::path& r) { drm_card(r, "i915"); }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh root for each case, so that files laid out for one cannot be found by the next.
    TempDir root;
    c.lay_out(root.path());
    EXPECT_EQ(probe_gpu(root.str()), c.expected);
  }
}

// Locales never generated on any machine that runs the tests: what a
// player meets whose desktop names a language the system was not set up for.
TEST(WindowLocale, OnlyWhereThePlayersLocaleDoesNotLoad) {
  // LC_ALL overrides LANG and every single category, so this one setting repairs the locale
  // whichever variable named the one that does not load.
  const std::optional<EnvSetting> repair = EnvSetting{"LC_ALL", "C.UTF-8"};
  struct Case {
    const char* name;
    // The cases follow the C library's order: a non-empty LC_ALL wins, then the category's own
    // variable, then LANG. So LC_ALL=POSIX hides a bad LANG and needs no repair, while an empty
    // LC_ALL counts as unset and lets the bad LANG through.
    std::vector<std::string> env;
    std::optional<EnvSetting> expected;
  } cases[] = {
      {"nothing set: C", {}, std::nullopt},
      {"C.UTF-8", {"LANG=C.UTF-8"}, std::nullopt},
      {"POSIX for every category", {"LC_ALL=POSIX", "LANG=xx_YY.UTF-8"}, std::nullopt},
      {"a language never generated", {"LANG=xx_YY.UTF-8"}, repair},
      {"one category never generated", {"LANG=C.UTF-8", "LC_TIME=xx_YY.UTF-8"}, repair},
      {"LC_ALL never generated", {"LC_ALL=xx_YY.UTF-8", "LANG=C.UTF-8"}, repair},
      {"an empty LC_ALL leaves LANG", {"LC_ALL=", "LANG=xx_YY.UTF-8"}, repair},
      {"an empty category leaves LANG", {"LC_CTYPE=", "LANG=C.UTF-8"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<const char*> env;
    for (const auto& e : c.env) env.push_back(e.c_str());
    env.push_back(nullptr);
    EXPECT_EQ(window_locale(env.data()), c.expected);
  }
}

}  // namespace
