#include "browser/launch/identity.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "core/text.hpp"

namespace brindlecrest::browser::launch {
namespace {

struct GpuRow {
  std::string_view vendor;
  std::string_view renderer;
};

constexpr GpuRow kWindowsGpus[] = {
    {"Google Inc. (NVIDIA)", "ANGLE (NVIDIA, NVIDIA GeForce GTX 1650 (0x00001F82) Direct3D11 vs_5_0 ps_5_0, D3D11)"},
    {"Google Inc. (NVIDIA)", "ANGLE (NVIDIA, NVIDIA GeForce RTX 3050 (0x00002507) Direct3D11 vs_5_0 ps_5_0, D3D11)"},
    {"Google Inc. (NVIDIA)", "ANGLE (NVIDIA, NVIDIA GeForce RTX 3060 (0x00002504) Direct3D11 vs_5_0 ps_5_0, D3D11)"},
    {"Google Inc. (NVIDIA)", "ANGLE (NVIDIA, NVIDIA GeForce RTX 3070 (0x00002484) Direct3D11 vs_5_0 ps_5_0, D3D11)"},
    {"Google Inc. (NVIDIA)", "ANGLE (NVIDIA, NVIDIA GeForce RTX 4060 (0x00002882) Direct3D11 vs_5_0 ps_5_0, D3D11)"},
    {"Google Inc. (NVIDIA)", "ANGLE (NVIDIA, NVIDIA GeForce RTX 4070 (0x00002786) Direct3D11 vs_5_0 ps_5_0, D3D11)"},
    {"Google Inc. (AMD)", "ANGLE (AMD, AMD Radeon RX 6600 (0x000073FF) Direct3D11 vs_5_0 ps_5_0, D3D11)"},
    {"Google Inc. (AMD)", "ANGLE (AMD, AMD Radeon RX 6700 XT (0x000073DF) Direct3D11 vs_5_0 ps_5_0, D3D11)"},
    {"Google Inc. (Intel)", "ANGLE (Intel, Intel(R) UHD Graphics 630 (0x00003E92) Direct3D11 vs_5_0 ps_5_0, D3D11)"},
    {"Google Inc. (Intel)", "ANGLE (Intel, Intel(R) UHD Graphics 770 (0x00004680) Direct3D11 vs_5_0 ps_5_0, D3D11)"},
    {"Google Inc. (Intel)", "ANGLE (Intel, Intel(R) Iris(R) Xe Graphics (0x00009A49) Direct3D11 vs_5_0 ps_5_0, D3D11)"},
};
constexpr GpuRow kLinuxGpus[] = {
    {"Google Inc. (NVIDIA Corporation)",
     "ANGLE (NVIDIA Corporation, NVIDIA GeForce RTX 3060/PCIe/SSE2, OpenGL 4.5.0 NVIDIA 535.183.01)"},
    {"Google Inc. (Intel)", "ANGLE (Intel, Mesa Intel(R) UHD Graphics 630 (CFL GT2), OpenGL 4.6)"},
    {"Google Inc. (AMD)",
     "ANGLE (AMD, AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.7, DRM 3.54, 6.5.0-35-generic), OpenGL 4.6)"},
};

// A screen as pages see it: its size in CSS pixels at its device pixel ratio.
struct ScreenRow {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double ratio = 1;
};

// Windows: the panels at 100 %, then the scaled sizes Windows gives laptops and 4K screens by
// default (125 % or 150 %: 1920x1080 shows as 1536x864 or 1280x720). The taskbar keeps its height
// in these pixels, so the work area follows the system alone.
constexpr ScreenRow kWindowsScreens[] = {
    {1920, 1080, 1},  {2560, 1440, 1},    {1366, 768, 1},    {1600, 900, 1},    {1440, 900, 1},
    {1680, 1050, 1},  {1920, 1200, 1},    {1536, 864, 1.25}, {1280, 720, 1.5},  {1536, 960, 1.25},
    {1280, 800, 1.5}, {2048, 1152, 1.25}, {1280, 720, 1.25}, {2560, 1440, 1.5},
};
// Linux desktops keep 100 %.
constexpr ScreenRow kLinuxScreens[] = {{1920, 1080, 1}, {2560, 1440, 1}, {1366, 768, 1}, {1600, 900, 1},
                                       {1440, 900, 1},  {1680, 1050, 1}, {1920, 1200, 1}};
constexpr std::uint32_t kConcurrency[] = {4, 6, 8, 12, 16};
constexpr std::uint32_t kMemory[] = {8, 16, 32};

// What the machine behind a PC's GPU can have, where the GPU decides it: an integrated GPU
// belongs to one processor generation. The first row whose text the renderer contains applies;
// GPUs of no row go with any.
struct MachineRow {
  std::string_view renderer_part;
  std::vector<std::uint32_t> cores;
  std::vector<std::uint32_t> memory;  // empty: any of the table
};

const std::vector<MachineRow>& machine_rows() {
  static const std::vector<MachineRow> rows = {
      // Alder and Raptor Lake desktops: 8 threads and up.
      {"UHD Graphics 770", {8, 12, 16}, {}},
      // Tiger, Alder and Raptor Lake laptops: 8 threads and up.
      {"Iris(R) Xe", {8, 12, 16}, {}},
  };
  return rows;
}

// Apple's machines. A chip names the GPU (the renderer shows its name only) and comes in builds
// of CPU cores and memory as Apple sold them; the memory is kept as sold and presented in its
// bucket (18 and 24 GB show as 16). The M4 family and the M3 Ultra came with macOS 15.
struct AppleChip {
  std::string_view name;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> builds;  // cores, memory in GB
  std::uint32_t first_macos = 14;
};

// A screen at a ratio with its weight among a model's screens.
struct MacScreen {
  ScreenRow screen;
  std::uint32_t weight = 1;
};

struct MacModel {
  std::uint32_t weight = 1;
  std::vector<AppleChip> chips;
  std::vector<MacScreen> screens;
};

const std::vector<MacModel>& mac_models() {
  static const std::vector<MacModel> models = [] {
    const AppleChip m1{"M1", {{8, 8}, {8, 16}}};
    const AppleChip m1_pro{"M1 Pro", {{8, 16}, {10, 16}, {10, 32}}};
    const AppleChip m1_pro_16{"M1 Pro", {{10, 16}, {10, 32}}};
    const AppleChip m1_max{"M1 Max", {{10, 32}, {10, 64}}};
    const AppleChip m1_ultra{"M1 Ultra", {{20, 64}, {20, 128}}};
    const AppleChip m2{"M2", {{8, 8}, {8, 16}, {8, 24}}};
    const AppleChip m2_pro{"M2 Pro", {{10, 16}, {12, 16}, {12, 32}}};
    const AppleChip m2_pro_16{"M2 Pro", {{12, 16}, {12, 32}}};
    const AppleChip m2_max{"M2 Max", {{12, 32}, {12, 64}, {12, 96}}};
    const AppleChip m2_ultra{"M2 Ultra", {{24, 64}, {24, 128}, {24, 192}}};
    const AppleChip m3{"M3", {{8, 8}, {8, 16}, {8, 24}}};
    const AppleChip m3_pro{"M3 Pro", {{11, 18}, {12, 18}, {12, 36}}};
    const AppleChip m3_pro_16{"M3 Pro", {{12, 18}, {12, 36}}};
    const AppleChip m3_max{"M3 Max", {{14, 36}, {16, 48}, {16, 64}, {16, 128}}};
    const AppleChip m3_ultra{"M3 Ultra", {{28, 96}, {32, 256}}, 15};
    const AppleChip m4{"M4", {{10, 16}, {10, 24}, {10, 32}}, 15};
    const AppleChip m4_imac{"M4", {{8, 16}, {8, 24}, {10, 16}, {10, 24}, {10, 32}}, 15};
    const AppleChip m4_pro{"M4 Pro", {{12, 24}, {14, 24}, {14, 48}, {14, 64}}, 15};
    const AppleChip m4_pro_16{"M4 Pro", {{14, 24}, {14, 48}}, 15};
    const AppleChip m4_max{"M4 Max", {{14, 36}, {16, 48}, {16, 64}, {16, 128}}, 15};
    // The built-in panels' default size first, then the "more space" and "larger text" sizes; a
    // desktop's display: Apple's 4K, 5K and 6K ones at 2, or another maker's at 1.
    const std::vector<MacScreen> air_13 = {{{1440, 900, 2}, 2}, {{1680, 1050, 2}, 1}, {{1280, 800, 2}, 1}};
    const std::vector<MacScreen> air_13_6 = {{{1470, 956, 2}, 2}, {{1710, 1112, 2}, 1}, {{1280, 832, 2}, 1}};
    const std::vector<MacScreen> air_15 = {{{1710, 1107, 2}, 2}, {{1440, 932, 2}, 1}};
    const std::vector<MacScreen> pro_14 = {{{1512, 982, 2}, 2}, {{1800, 1169, 2}, 1}, {{1352, 878, 2}, 1}};
    const std::vector<MacScreen> pro_16 = {{{1728, 1117, 2}, 2}, {{2056, 1329, 2}, 1}, {{1496, 967, 2}, 1}};
    const std::vector<MacScreen> imac = {{{2240, 1260, 2}, 2}, {{2560, 1440, 2}, 1}};
    const std::vector<MacScreen> display = {{{1920, 1080, 2}, 2}, {{2560, 1440, 2}, 2}, {{3008, 1692, 2}, 1},
                                            {{1920, 1080, 1}, 2}, {{2560, 1440, 1}, 2}, {{3440, 1440, 1}, 1},
                                            {{1920, 1200, 1}, 1}};
    return std::vector<MacModel>{
        {5, {m1}, air_13},                                                                       // MacBook Air 13"
        {4, {m1, m2}, air_13},                                                                   // MacBook Pro 13"
        {12, {m2, m3, m4}, air_13_6},                                                            // MacBook Air 13.6"
        {8, {m2, m3, m4}, air_15},                                                               // MacBook Air 15"
        {22, {m1_pro, m1_max, m2_pro, m2_max, m3, m3_pro, m3_max, m4, m4_pro, m4_max}, pro_14},  // MacBook Pro 14"
        {14, {m1_pro_16, m1_max, m2_pro_16, m2_max, m3_pro_16, m3_max, m4_pro_16, m4_max}, pro_16},  // MacBook Pro 16"
        {6, {m1, m3, m4_imac}, imac},                                                                // iMac 24"
        {10, {m1, m2, m2_pro, m4, m4_pro}, display},                                                 // Mac mini
        {7, {m1_max, m1_ultra, m2_max, m2_ultra, m4_max, m3_ultra}, display},                        // Mac Studio
    };
  }();
  return models;
}

// One build of one chip in one model, with its share of the draw.
struct MacMachine {
  const MacModel* model = nullptr;
  const AppleChip* chip = nullptr;
  std::uint32_t cores = 0;
  std::uint32_t memory = 0;
  std::uint64_t weight = 0;
};

const std::vector<MacMachine>& mac_machines() {
  static const std::vector<MacMachine> machines = [] {
    std::vector<MacMachine> out;
    for (const auto& model : mac_models())
      for (const auto& chip : model.chips)
        for (const auto& [cores, memory] : chip.builds)
          out.push_back({&model, &chip, cores, memory,
                         std::uint64_t{model.weight} * 100'000 / (model.chips.size() * chip.builds.size())});
    return out;
  }();
  return machines;
}

// The macOS releases a Mac reports: the major version, and the text of its client hints.
struct MacRelease {
  std::uint32_t major = 0;
  std::string_view platform_version;
};
constexpr MacRelease kMacReleases[] = {{14, "14.7.1"}, {14, "14.7.6"}, {15, "15.5.0"}, {15, "15.6.1"}, {15, "15.7.0"},
                                       {15, "15.7.1"}, {26, "26.0.1"}, {26, "26.1.0"}, {26, "26.2.0"}};
// The menu bar, and the Dock macOS shows at the bottom by default: its default size the most
// often, else one near it.
constexpr std::uint32_t kMacMenuBar = 25;
constexpr std::uint32_t kDockHeights[] = {70, 70, 70, 62, 80};

// The row of `weights` (each row's share) that `pick`, below their sum, falls in.
template <class Rows, class Weight>
std::size_t weighted_row(const Rows& rows, std::uint64_t pick, Weight weight) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::uint64_t w = weight(rows[i]);
    if (pick < w) return i;
    pick -= w;
  }
  return rows.size() - 1;
}

template <class Rows, class Weight>
std::uint64_t total_weight(const Rows& rows, Weight weight) {
  std::uint64_t sum = 0;
  for (const auto& row : rows) sum += weight(row);
  return sum;
}

const MachineRow* machine_row(std::string_view renderer) {
  for (const auto& row : machine_rows())
    if (renderer.contains(row.renderer_part)) return &row;
  return nullptr;
}

struct GpuPool {
  std::string_view vendor;
  std::string_view architecture;
  std::vector<GpuRow> rows;
};

const std::vector<GpuPool>& gpu_pools() {
  static const std::vector<GpuPool> pools = {
      {"amd",
       "gcn-4",
       {{"Google Inc. (AMD)", "ANGLE (AMD, AMD Radeon RX 470 Series (0x000067DF) Direct3D11 vs_5_0 ps_5_0, D3D11)"},
        {"Google Inc. (AMD)", "ANGLE (AMD, AMD Radeon RX 480 Graphics (0x000067DF) Direct3D11 vs_5_0 ps_5_0, D3D11)"},
        {"Google Inc. (AMD)", "ANGLE (AMD, AMD Radeon RX 570 Series (0x000067DF) Direct3D11 vs_5_0 ps_5_0, D3D11)"},
        {"Google Inc. (AMD)", "ANGLE (AMD, AMD Radeon RX 580 Series (0x000067DF) Direct3D11 vs_5_0 ps_5_0, D3D11)"},
        {"Google Inc. (AMD)", "ANGLE (AMD, AMD Radeon RX 580 2048SP (0x00006FDF) Direct3D11 vs_5_0 ps_5_0, D3D11)"},
        {"Google Inc. (AMD)", "ANGLE (AMD, AMD Radeon RX 590 Series (0x000067DF) Direct3D11 vs_5_0 ps_5_0, D3D11)"}}},
      {"amd",
       "rdna-2",
       {{"Google Inc. (AMD)", "ANGLE (AMD, AMD Radeon RX 6600 (0x000073FF) Direct3D11 vs_5_0 ps_5_0, D3D11)"},
        {"Google Inc. (AMD)", "ANGLE (AMD, AMD Radeon RX 6600 XT (0x000073FF) Direct3D11 vs_5_0 ps_5_0, D3D11)"},
        {"Google Inc. (AMD)", "ANGLE (AMD, AMD Radeon RX 6700 XT (0x000073DF) Direct3D11 vs_5_0 ps_5_0, D3D11)"},
        {"Google Inc. (AMD)", "ANGLE (AMD, AMD Radeon RX 6800 (0x000073BF) Direct3D11 vs_5_0 ps_5_0, D3D11)"}}},
      {"nvidia",
       "turing",
       {{"Google Inc. (NVIDIA)",
         "ANGLE (NVIDIA, NVIDIA GeForce GTX 1650 (0x00001F82) Direct3D11 vs_5_0 ps_5_0, D3D11)"},
        {"Google Inc. (NVIDIA)",
         "ANGLE (NVIDIA, NVIDIA GeForce GTX 1660 SUPER (0x000021C4) Direct3D11 vs_5_0 ps_5_0, D3D11)"},
        {"Google Inc. (NVIDIA)",
         "ANGLE (NVIDIA, NVIDIA GeForce RTX 2060 (0x00001F08) Direct3D11 vs_5_0 ps_5_0, D3D11)"}}},
      {"nvidia",
       "ampere",
       {{"Google Inc. (NVIDIA)",
         "ANGLE (NVIDIA, NVIDIA GeForce RTX 3050 (0x00002507) Direct3D11 vs_5_0 ps_5_0, D3D11)"},
        {"Google Inc. (NVIDIA)",
         "ANGLE (NVIDIA, NVIDIA GeForce RTX 3060 (0x00002504) Direct3D11 vs_5_0 ps_5_0, D3D11)"},
        {"Google Inc. (NVIDIA)",
         "ANGLE (NVIDIA, NVIDIA GeForce RTX 3070 (0x00002484) Direct3D11 vs_5_0 ps_5_0, D3D11)"},
        {"Google Inc. (NVIDIA)",
         "ANGLE (NVIDIA, NVIDIA GeForce RTX 3080 (0x00002206) Direct3D11 vs_5_0 ps_5_0, D3D11)"}}},
      {"nvidia",
       "lovelace",
       {{"Google Inc. (NVIDIA)",
         "ANGLE (NVIDIA, NVIDIA GeForce RTX 4060 (0x00002882) Direct3D11 vs_5_0 ps_5_0, D3D11)"},
        {"Google Inc. (NVIDIA)",
         "ANGLE (NVIDIA, NVIDIA GeForce RTX 4070 (0x00002786) Direct3D11 vs_5_0 ps_5_0, D3D11)"},
        {"Google Inc. (NVIDIA)",
         "ANGLE (NVIDIA, NVIDIA GeForce RTX 4080 (0x00002704) Direct3D11 vs_5_0 ps_5_0, D3D11)"}}},
      {"intel",
       "gen-9",
       {{"Google Inc. (Intel)",
         "ANGLE (Intel, Intel(R) UHD Graphics 620 (0x00005917) Direct3D11 vs_5_0 ps_5_0, D3D11)"},
        {"Google Inc. (Intel)",
         "ANGLE (Intel, Intel(R) UHD Graphics 630 (0x00003E92) Direct3D11 vs_5_0 ps_5_0, D3D11)"}}},
      {"intel",
       "gen-12lp",
       {{"Google Inc. (Intel)",
         "ANGLE (Intel, Intel(R) Iris(R) Xe Graphics (0x00009A49) Direct3D11 vs_5_0 ps_5_0, D3D11)"},
        {"Google Inc. (Intel)",
         "ANGLE (Intel, Intel(R) UHD Graphics 770 (0x00004680) Direct3D11 vs_5_0 ps_5_0, D3D11)"}}},
  };
  return pools;
}

std::uint64_t draw(unsigned __int128 seed, unsigned k, std::uint64_t n) {
  return static_cast<std::uint64_t>(seed >> k) % n;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// A device pixel ratio a display can have.
bool sane_ratio(std::optional<double> ratio) {
  return ratio && std::isfinite(*ratio) && *ratio >= 0.5 && *ratio <= 8.0;
}

std::string_view amd_architecture(std::string_view text) {
  const auto rx = text.find("RX ");
  if (rx != std::string_view::npos) {
    std::string_view rest = text.substr(rx + 3);
    if (const auto next = rest.find("RX "); next != std::string_view::npos) rest = rest.substr(0, next);
    std::size_t n = 0;
    while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
    const std::string_view digits = rest.substr(0, n);
    if (digits.size() == 3 && (digits[0] == '4' || digits[0] == '5')) return "gcn-4";
    if (digits.size() == 4) {
      switch (digits[0]) {
        case '5': return "rdna-1";
        case '6': return "rdna-2";
        case '7': return "rdna-3";
        case '9': return "rdna-4";
        default: break;
      }
    }
  }
  return text.contains("Vega") ? "gcn-5" : "rdna-2";
}

}  // namespace

std::string_view os_token(OsFamily family) {
  switch (family) {
    case OsFamily::Mac: return "Macintosh; Intel Mac OS X 10_15_7";
    case OsFamily::Linux: return "X11; Linux x86_64";
    case OsFamily::Windows: break;
  }
  return "Windows NT 10.0; Win64; x64";
}

std::string_view os_navigator_platform(OsFamily family) {
  switch (family) {
    case OsFamily::Mac: return "MacIntel";
    case OsFamily::Linux: return "Linux x86_64";
    case OsFamily::Windows: break;
  }
  return "Win32";
}

std::string_view client_hints_platform(OsFamily family) {
  switch (family) {
    case OsFamily::Mac: return "macOS";
    case OsFamily::Linux: return "Linux";
    case OsFamily::Windows: break;
  }
  return "Windows";
}

namespace {

// The systems an identity of each family runs. Chromium reports Windows' UA contract version
// (10.0.0: Windows 10 22H2, whose taskbar is 40 pixels high; 15.0.0 and 19.0.0: Windows 11 23H2
// and 24H2, 48) and the macOS version, under a menu bar of 25; on Linux it reports no version,
// and the desktop keeps a bar: GNOME's at the top, KDE Plasma's or Cinnamon's at the bottom.
constexpr OsInstall kWindowsInstalls[] = {{"10.0.0", 0, 40}, {"15.0.0", 0, 48}, {"19.0.0", 0, 48}};
constexpr OsInstall kMacInstalls[] = {{"14.7.1", 25, 25}, {"15.7.0", 25, 25}, {"26.1.0", 25, 25}};
constexpr OsInstall kLinuxInstalls[] = {{"", 32, 32}, {"", 0, 44}, {"", 0, 40}};

// What picks an identity's own choices among equals: its noise seed, else its renderer.
std::uint32_t identity_key(const FingerprintConfig& f) {
  return fnv1a32(core::trim_white_space(f.audio_seed).empty() ? f.webgl_renderer : f.audio_seed);
}

}  // namespace

OsInstall os_install(const FingerprintConfig* f) {
  // No identity: the Windows 11 of the family defaults.
  if (f == nullptr) return kWindowsInstalls[1];
  if (f->system) return {f->system->platform_version, f->system->work_area_top, f->system->work_area_cut};
  const std::uint32_t key = identity_key(*f);
  switch (os_family(f)) {
    case OsFamily::Mac: return kMacInstalls[key % std::size(kMacInstalls)];
    case OsFamily::Linux: return kLinuxInstalls[key % std::size(kLinuxInstalls)];
    case OsFamily::Windows: break;
  }
  return kWindowsInstalls[key % std::size(kWindowsInstalls)];
}

std::string chrome_user_agent(OsFamily family, std::uint32_t major) {
  return "Mozilla/5.0 (" + std::string(os_token(family)) + ") AppleWebKit/537.36 (KHTML, like Gecko) Chrome/" +
         std::to_string(major) + ".0.0.0 Safari/537.36";
}

namespace {

proto::InstalledSystem installed(const OsInstall& install, double ratio) {
  return {std::string(install.platform_version), install.work_area_top, install.work_area_cut, ratio};
}

// A PC: the family's GPU, a screen at its scaling, and cores and memory the GPU's machine can
// have. Each draw as the tables give it; where it names what the GPU cannot have, the same window
// of the seed picks among what it can.
template <std::size_t G, std::size_t S, std::size_t I>
void draw_pc(FingerprintConfig& f, unsigned __int128 seed, const GpuRow (&gpus)[G], const ScreenRow (&screens)[S],
             const OsInstall (&installs)[I]) {
  const GpuRow& row = gpus[draw(seed, 16, G)];
  f.webgl_vendor = std::string(row.vendor);
  f.webgl_renderer = std::string(row.renderer);
  const ScreenRow& screen = screens[draw(seed, 24, S)];
  f.screen_width = screen.width;
  f.screen_height = screen.height;
  f.device_scale_factor = 1;
  f.hardware_concurrency = kConcurrency[draw(seed, 32, std::size(kConcurrency))];
  f.device_memory_gb = kMemory[draw(seed, 40, std::size(kMemory))];
  if (const MachineRow* machine = machine_row(f.webgl_renderer)) {
    auto fit = [&](std::uint32_t drawn, const std::vector<std::uint32_t>& allowed, unsigned k) {
      if (allowed.empty() || std::find(allowed.begin(), allowed.end(), drawn) != allowed.end()) return drawn;
      return allowed[draw(seed, k, allowed.size())];
    };
    f.hardware_concurrency = fit(f.hardware_concurrency, machine->cores, 32);
    f.device_memory_gb = fit(f.device_memory_gb, machine->memory, 40);
  }
  f.system = installed(installs[draw(seed, 36, I)], screen.ratio);
}

// A Mac: one build of one chip in one model Apple sold, one of the model's screens, a release
// the chip runs, and the Dock shown below the work area.
void draw_mac(FingerprintConfig& f, unsigned __int128 seed) {
  const auto& machines = mac_machines();
  const auto machine_weight = [](const MacMachine& m) { return m.weight; };
  const MacMachine& machine =
      machines[weighted_row(machines, draw(seed, 16, total_weight(machines, machine_weight)), machine_weight)];
  f.webgl_vendor = "Google Inc. (Apple)";
  f.webgl_renderer =
      fmt::format("ANGLE (Apple, ANGLE Metal Renderer: Apple {}, Unspecified Version)", machine.chip->name);
  f.hardware_concurrency = machine.cores;
  f.device_memory_gb = machine.memory;
  const auto& screens = machine.model->screens;
  const auto screen_weight = [](const MacScreen& s) { return std::uint64_t{s.weight}; };
  const ScreenRow& screen =
      screens[weighted_row(screens, draw(seed, 24, total_weight(screens, screen_weight)), screen_weight)].screen;
  f.screen_width = screen.width;
  f.screen_height = screen.height;
  f.device_scale_factor = static_cast<std::uint32_t>(screen.ratio);
  std::vector<const MacRelease*> releases;
  for (const auto& release : kMacReleases)
    if (release.major >= machine.chip->first_macos) releases.push_back(&release);
  const MacRelease& release = *releases[draw(seed, 32, releases.size())];
  const std::uint32_t dock = kDockHeights[draw(seed, 40, std::size(kDockHeights))];
  f.system =
      proto::InstalledSystem{std::string(release.platform_version), kMacMenuBar, kMacMenuBar + dock, screen.ratio};
}

}  // namespace

FingerprintConfig generate_fingerprint(unsigned __int128 seed, std::optional<std::string_view> os,
                                       std::uint32_t major) {
  OsFamily family = OsFamily::Windows;
  if (os) {
    const auto choice = core::trim_white_space(*os);
    if (choice == "macOS") family = OsFamily::Mac;
    else if (choice == "Linux") family = OsFamily::Linux;
  }
  FingerprintConfig f;
  f.user_agent = chrome_user_agent(family, major);
  f.os_platform = std::string(os_navigator_platform(family));
  switch (family) {
    case OsFamily::Windows: draw_pc(f, seed, kWindowsGpus, kWindowsScreens, kWindowsInstalls); break;
    case OsFamily::Mac: draw_mac(f, seed); break;
    case OsFamily::Linux: draw_pc(f, seed, kLinuxGpus, kLinuxScreens, kLinuxInstalls); break;
  }
  f.audio_seed = "seed_" + fmt::format("{:x}", seed ^ static_cast<unsigned __int128>(0xa5a55a5a3c3cc3c3ULL));
  f.webrtc_policy = "disable_non_proxied_udp";
  f.timezone_id = "America/New_York";
  f.locale = "en-US";
  f.languages = {"en-US", "en"};
  f.do_not_track = false;
  return f;
}

std::optional<OsFamily> parse_os_family(std::string_view name) {
  const std::string s = core::ascii_lower(core::trim_white_space(name));
  if (s.empty()) return std::nullopt;
  if (starts_with(s, "win")) return OsFamily::Windows;
  if (starts_with(s, "mac") || s == "darwin" || s == "osx") return OsFamily::Mac;
  if (starts_with(s, "linux") || starts_with(s, "x11")) return OsFamily::Linux;
  return std::nullopt;
}

std::string navigator_platform(std::string_view os_name) {
  return std::string(os_navigator_platform(parse_os_family(os_name).value_or(OsFamily::Windows)));
}

OsFamily os_family(const FingerprintConfig* f) {
  if (f == nullptr) return OsFamily::Windows;
  if (auto family = parse_os_family(f->os_platform)) return *family;
  const std::string_view ua = f->user_agent;
  if (ua.contains("Windows NT")) return OsFamily::Windows;
  if (ua.contains("Macintosh")) return OsFamily::Mac;
  if (ua.contains("X11; Linux")) return OsFamily::Linux;
  if (ua.contains("Linux x86_64")) return OsFamily::Linux;
  return OsFamily::Windows;
}

std::optional<ScreenMetrics> screen_metrics(const FingerprintConfig* f) {
  if (f == nullptr || f->screen_width == 0 || f->screen_height == 0) return std::nullopt;
  const OsInstall release = os_install(f);
  ScreenMetrics m;
  if (const double ratio = pixel_ratio(*f); ratio != 0) m.device_scale_factor = ratio;
  m.width = f->screen_width;
  m.height = f->screen_height;
  m.avail_top = release.work_area_top;
  const auto cut = release.work_area_cut;
  m.avail_height = f->screen_height < cut ? 0 : f->screen_height - cut;
  return m;
}

std::optional<BrowserVersion> parse_browser_version(std::string_view text) {
  const std::string_view trimmed = core::trim_white_space(text);
  std::string_view piece;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= trimmed.size(); ++i) {
    if (i == trimmed.size() || trimmed[i] == '/' || trimmed[i] == ' ') {
      if (i > start) piece = trimmed.substr(start, i - start);
      start = i + 1;
    }
  }
  if (piece.empty()) piece = trimmed;
  std::array<std::string_view, 4> parts;
  std::size_t count = 0;
  start = 0;
  for (std::size_t i = 0; i <= piece.size(); ++i) {
    if (i == piece.size() || piece[i] == '.') {
      if (count == 4) return std::nullopt;
      parts[count++] = piece.substr(start, i - start);
      start = i + 1;
    }
  }
  if (count != 4) return std::nullopt;
  for (auto p : parts) {
    if (p.empty()) return std::nullopt;
    for (char c : p)
      if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t major = 0;
  const auto [ptr, ec] = std::from_chars(parts[0].data(), parts[0].data() + parts[0].size(), major);
  if (ec != std::errc{} || ptr != parts[0].data() + parts[0].size()) return std::nullopt;
  return BrowserVersion{std::string(piece), major};
}

std::pair<std::vector<BrandVersion>, std::vector<BrandVersion>> brand_version_lists(const BrowserVersion& version) {
  static constexpr std::string_view kGrease[] = {" ", "(", ":", "-", ".", "/", ")", ";", "=", "?", "_"};
  static constexpr std::string_view kGreaseVersions[] = {"8", "99", "24"};
  static constexpr std::array<std::array<int, 3>, 6> kOrders = {
      {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}}};
  const std::uint32_t m = version.major;
  const std::string grease = "Not" + std::string(kGrease[m % 11]) + "A" + std::string(kGrease[(m + 1) % 11]) + "Brand";
  const std::string grease_version(kGreaseVersions[m % 3]);
  const auto& order = kOrders[m % 6];
  std::vector<BrandVersion> brands(3), full(3);
  brands[order[0]] = {grease, grease_version};
  brands[order[1]] = {"Chromium", std::to_string(m)};
  brands[order[2]] = {"Google Chrome", std::to_string(m)};
  full[order[0]] = {grease, grease_version + ".0.0.0"};
  full[order[1]] = {"Chromium", version.full_version};
  full[order[2]] = {"Google Chrome", version.full_version};
  return {std::move(brands), std::move(full)};
}

UserAgentProfile user_agent_profile(const FingerprintConfig* fingerprint, const BrowserVersion& version,
                                    const std::optional<ClientHintsValues>& hints) {
  UserAgentProfile p;
  p.os_family = os_family(fingerprint);
  if (hints && p.os_family == OsFamily::Windows) {
    p.platform_version = hints->platform_version;
    p.architecture = hints->architecture;
    p.bitness = hints->bitness;
    p.model = hints->model;
    p.wow64 = hints->wow64;
  } else {
    p.platform_version = std::string(os_install(fingerprint).platform_version);
    p.architecture = std::string(cpu_architecture(fingerprint));
    p.bitness = "64";
  }
  p.user_agent = chrome_user_agent(p.os_family, version.major);
  auto [brands, full] = brand_version_lists(version);
  p.brands = std::move(brands);
  p.full_version_list = std::move(full);
  p.full_version = version.full_version;
  p.platform = std::string(os_navigator_platform(p.os_family));
  return p;
}

std::optional<ClientHintsValues> parse_client_hints_probe(const core::json::Value& probe) {
  auto text = [&](std::string_view key) { return std::string(probe.get_string(key).value_or("")); };
  ClientHintsValues v{text("platformVersion"), text("architecture"), text("bitness"), text("model"),
                      probe.get_bool("wow64").value_or(false)};
  if (v.platform_version.empty() || v.architecture.empty()) return std::nullopt;
  return v;
}

namespace {
core::json::Value brand_array(const std::vector<BrandVersion>& list) {
  core::json::Value arr = core::json::Value::empty_array();
  for (const auto& b : list) arr.push_back(core::json::Value::object({{"brand", b.brand}, {"version", b.version}}));
  return arr;
}
}  // namespace

core::json::Value user_agent_metadata(const UserAgentProfile& p) {
  core::json::Value m = core::json::Value::empty_object();
  m.set("brands", brand_array(p.brands));
  m.set("fullVersionList", brand_array(p.full_version_list));
  m.set("fullVersion", p.full_version);
  m.set("platform", std::string(client_hints_platform(p.os_family)));
  m.set("platformVersion", p.platform_version);
  m.set("architecture", p.architecture);
  m.set("model", p.model);
  m.set("mobile", false);
  m.set("bitness", p.bitness);
  m.set("wow64", p.wow64);
  m.set("formFactors", core::json::Value::array({"Desktop"}));
  return m;
}

core::json::Value user_agent_override_params(const UserAgentProfile& p) {
  core::json::Value o = core::json::Value::empty_object();
  o.set("userAgent", p.user_agent);
  o.set("platform", p.platform);
  o.set("userAgentMetadata", user_agent_metadata(p));
  return o;
}

std::optional<GpuAdapterInfo> gpu_adapter_info(std::string_view vendor, std::string_view renderer) {
  const std::string text = std::string(vendor) + " " + std::string(renderer);
  auto has = [&](std::string_view needle) { return text.contains(needle); };
  if (has("NVIDIA")) {
    std::string_view arch = "ampere";
    if (has("RTX 50")) arch = "blackwell";
    else if (has("RTX 40")) arch = "lovelace";
    else if (has("RTX 30") || has("RTX A")) arch = "ampere";
    else if (has("RTX 20") || has("GTX 16")) arch = "turing";
    else if (has("GTX 10")) arch = "pascal";
    else if (has("GTX 9")) arch = "maxwell";
    return GpuAdapterInfo{"nvidia", std::string(arch), 32, 32};
  }
  if (has("AMD") || has("Radeon")) {
    const std::string_view arch = amd_architecture(text);
    return GpuAdapterInfo{"amd", std::string(arch), starts_with(arch, "gcn") ? 64u : 32u, 64};
  }
  if (has("Intel")) {
    std::string_view arch = "gen-12lp";
    if (has("Arc")) arch = "gen-12hp";
    else if (has("UHD Graphics 6") || has("HD Graphics 5") || has("HD Graphics 6")) arch = "gen-9";
    return GpuAdapterInfo{"intel", std::string(arch), 8, 32};
  }
  if (has("Apple")) return GpuAdapterInfo{"apple", "common-3", 32, 32};
  return std::nullopt;
}

bool is_apple_silicon(const FingerprintConfig& f) {
  if (os_family(&f) != OsFamily::Mac) return false;
  const auto gpu = gpu_adapter_info(f.webgl_vendor, f.webgl_renderer);
  return gpu && gpu->vendor == "apple";
}

double pixel_ratio(const FingerprintConfig& f) {
  if (f.system && sane_ratio(f.system->pixel_ratio)) return f.system->pixel_ratio;
  return f.device_scale_factor;
}

bool keeps_own_pixel_ratio(const FingerprintConfig& f) {
  const double ratio = pixel_ratio(f);
  if (ratio == 0) return false;
  // A PC's scaling drawn with its system is its own like an Apple chip's Retina ratio; a Mac
  // without Apple's GPU takes the real display's.
  return is_apple_silicon(f) || (f.system && ratio != 1 && os_family(&f) != OsFamily::Mac);
}

void set_screen(FingerprintConfig& f, std::uint32_t width, std::uint32_t height) {
  f.screen_width = width;
  f.screen_height = height;
  if (f.system && f.system->pixel_ratio != 0 && os_family(&f) != OsFamily::Mac) f.system->pixel_ratio = 1;
}

core::json::Value pixel_ratio_value(double ratio) {
  if (ratio >= 0 && ratio == std::floor(ratio) && ratio < 4294967296.0)
    return core::json::Value(static_cast<std::uint64_t>(ratio));
  return core::json::Value(ratio);
}

std::string_view cpu_architecture(const FingerprintConfig* f) {
  return f != nullptr && is_apple_silicon(*f) ? "arm" : "x86";
}

std::uint32_t fnv1a32(std::string_view text) {
  std::uint32_t h = 0x811c9dc5u;
  for (unsigned char c : text) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

FingerprintConfig align_gpu_with_adapter(FingerprintConfig f, std::optional<std::string_view> real_vendor,
                                         std::optional<std::string_view> real_renderer) {
  if (!real_vendor || !real_renderer || core::trim_white_space(f.webgl_renderer).empty()) return f;
  const auto real = gpu_adapter_info(*real_vendor, *real_renderer);
  if (!real) return f;
  const auto configured = gpu_adapter_info(f.webgl_vendor, f.webgl_renderer);
  if (configured && configured->vendor == real->vendor && configured->architecture == real->architecture) return f;
  const std::uint32_t h = identity_key(f);
  for (const auto& pool : gpu_pools()) {
    if (pool.vendor == real->vendor && pool.architecture == real->architecture) {
      const auto& row = pool.rows[h % pool.rows.size()];
      f.webgl_vendor = std::string(row.vendor);
      f.webgl_renderer = std::string(row.renderer);
      return f;
    }
  }
  f.webgl_vendor = std::string(*real_vendor);
  f.webgl_renderer = std::string(*real_renderer);
  return f;
}

FingerprintConfig scale_screen_to_pixel_ratio(FingerprintConfig f, std::optional<double> ratio) {
  if (!sane_ratio(ratio)) return f;
  if (keeps_own_pixel_ratio(f)) return f;
  auto scale = [&](std::uint32_t v) {
    const double r = std::round(static_cast<double>(v) / *ratio);
    if (r < 1.0) return std::uint32_t{1};
    if (r > 4294967295.0) return std::uint32_t{4294967295u};
    return static_cast<std::uint32_t>(r);
  };
  if (f.screen_width != 0 && f.screen_height != 0) {
    f.screen_width = scale(f.screen_width);
    f.screen_height = scale(f.screen_height);
  }
  f.device_scale_factor = 0;
  if (f.system) f.system->pixel_ratio = 0;
  return f;
}

}  // namespace brindlecrest::browser::launch
