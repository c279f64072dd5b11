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
constexpr GpuRow kMacGpus[] = {
    {"Google Inc. (Apple)", "ANGLE (Apple, ANGLE Metal Renderer: Apple M1, Unspecified Version)"},
    {"Google Inc. (Apple)", "ANGLE (Apple, ANGLE Metal Renderer: Apple M1 Pro, Unspecified Version)"},
    {"Google Inc. (Apple)", "ANGLE (Apple, ANGLE Metal Renderer: Apple M2, Unspecified Version)"},
    {"Google Inc. (Apple)", "ANGLE (Apple, ANGLE Metal Renderer: Apple M3, Unspecified Version)"},
};
constexpr GpuRow kLinuxGpus[] = {
    {"Google Inc. (NVIDIA Corporation)",
     "ANGLE (NVIDIA Corporation, NVIDIA GeForce RTX 3060/PCIe/SSE2, OpenGL 4.5.0 NVIDIA 535.183.01)"},
    {"Google Inc. (Intel)", "ANGLE (Intel, Mesa Intel(R) UHD Graphics 630 (CFL GT2), OpenGL 4.6)"},
    {"Google Inc. (AMD)",
     "ANGLE (AMD, AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.7, DRM 3.54, 6.5.0-35-generic), OpenGL 4.6)"},
};

constexpr std::pair<std::uint32_t, std::uint32_t> kScreens[] = {{1920, 1080}, {2560, 1440}, {1366, 768}, {1600, 900},
                                                                {1440, 900},  {1680, 1050}, {1920, 1200}};
constexpr std::uint32_t kConcurrency[] = {4, 6, 8, 12, 16};
constexpr std::uint32_t kMemory[] = {8, 16, 32};

// The screens a Mac shows at its Retina ratio of 2: a MacBook's panel or an external 4K or 5K
// display. 1366x768 and 1600x900 are other makers' laptop panels, never a Mac's.
bool mac_screen(const std::pair<std::uint32_t, std::uint32_t>& size) {
  return size != std::pair<std::uint32_t, std::uint32_t>{1366, 768} &&
         size != std::pair<std::uint32_t, std::uint32_t>{1600, 900};
}

// What the machine behind a GPU can have, where the GPU decides it: an integrated GPU belongs to
// one processor generation, an Apple chip has its cores and memory sizes (24 GB shows as the 16
// bucket). The first row whose text the renderer contains applies; GPUs of no row go with any.
struct MachineRow {
  std::string_view renderer_part;
  std::vector<std::uint32_t> cores;
  std::vector<std::uint32_t> memory;  // empty: any of the table
};

const std::vector<MachineRow>& machine_rows() {
  static const std::vector<MachineRow> rows = {
      {"Apple M1 Pro", {8, 10}, {16, 32}},
      {"Apple M1", {8}, {8, 16}},
      {"Apple M2", {8}, {8, 16}},
      {"Apple M3", {8}, {8, 16}},
      // Alder and Raptor Lake desktops: 8 threads and up.
      {"UHD Graphics 770", {8, 12, 16}, {}},
      // Tiger, Alder and Raptor Lake laptops: 8 threads and up.
      {"Iris(R) Xe", {8, 12, 16}, {}},
  };
  return rows;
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
  const GpuRow* row = nullptr;
  switch (family) {
    case OsFamily::Windows: row = &kWindowsGpus[draw(seed, 16, std::size(kWindowsGpus))]; break;
    case OsFamily::Mac: row = &kMacGpus[draw(seed, 16, std::size(kMacGpus))]; break;
    case OsFamily::Linux: row = &kLinuxGpus[draw(seed, 16, std::size(kLinuxGpus))]; break;
  }
  f.webgl_vendor = std::string(row->vendor);
  f.webgl_renderer = std::string(row->renderer);
  // Each draw as the tables give it; where it names what the family or the GPU cannot have, the
  // same window of the seed picks among what they can.
  auto screen = kScreens[draw(seed, 24, std::size(kScreens))];
  if (family == OsFamily::Mac && !mac_screen(screen)) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> fitting;
    for (const auto& s : kScreens)
      if (mac_screen(s)) fitting.push_back(s);
    screen = fitting[draw(seed, 24, fitting.size())];
  }
  f.screen_width = screen.first;
  f.screen_height = screen.second;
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
  // Every Mac row is an Apple M-series chip, with a Retina screen.
  if (is_apple_silicon(f)) f.device_scale_factor = 2;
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
  if (f->device_scale_factor != 0) m.device_scale_factor = f->device_scale_factor;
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
  if (!ratio || !std::isfinite(*ratio) || *ratio < 0.5 || *ratio > 8.0) return f;
  if (f.device_scale_factor != 0 && is_apple_silicon(f)) return f;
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
  return f;
}

}  // namespace brindlecrest::browser::launch
