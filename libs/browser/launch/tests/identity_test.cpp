#include "browser/launch/identity.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <iostream>
#include <map>
#include <random>
#include <set>

namespace brindlecrest::browser::launch {
namespace {

constexpr unsigned __int128 kOne = 1;

TEST(GenerateFingerprint, DrawsTableRowsFromSeedWindows) {
  const unsigned __int128 s13 = static_cast<unsigned __int128>(13) << 16;
  const auto win = generate_fingerprint(s13, "Windows", 120);
  EXPECT_EQ(win.webgl_renderer, "ANGLE (NVIDIA, NVIDIA GeForce RTX 3060 (0x00002504) Direct3D11 vs_5_0 ps_5_0, D3D11)");
  EXPECT_EQ(win.webgl_vendor, "Google Inc. (NVIDIA)");
  EXPECT_EQ(win.screen_width, 1920u);
  EXPECT_EQ(win.screen_height, 1080u);
  EXPECT_EQ(win.hardware_concurrency, 4u);
  EXPECT_EQ(win.device_memory_gb, 8u);
  EXPECT_EQ(win.device_scale_factor, 1u);
  EXPECT_EQ(win.audio_seed, "seed_a5a55a5a3c31c3c3");
  EXPECT_EQ(win.user_agent,
            "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
            "Chrome/120.0.0.0 Safari/537.36");
  EXPECT_EQ(win.os_platform, "Win32");
  EXPECT_EQ(win.webrtc_policy, "disable_non_proxied_udp");
  EXPECT_EQ(win.timezone_id, "America/New_York");
  EXPECT_EQ(win.locale, "en-US");
  EXPECT_EQ(win.languages, (std::vector<std::string>{"en-US", "en"}));
  EXPECT_FALSE(win.do_not_track);
  // Bits 36.. pick the system: Windows 10 with its 40-pixel taskbar, at 100 %.
  EXPECT_EQ(win.system, (proto::InstalledSystem{"10.0.0", 0, 40, 1.0}));

  const auto linux_fp = generate_fingerprint(s13, "Linux", 120);
  EXPECT_EQ(linux_fp.webgl_renderer, "ANGLE (Intel, Mesa Intel(R) UHD Graphics 630 (CFL GT2), OpenGL 4.6)");
  EXPECT_EQ(linux_fp.os_platform, "Linux x86_64");
}

TEST(GenerateFingerprint, IsDeterministicAndIgnoresBitsAbove103ForRows) {
  const unsigned __int128 seed = (static_cast<unsigned __int128>(0x0123456789abcdefULL) << 64) | 0xfedcba9876543210ULL;
  EXPECT_EQ(generate_fingerprint(seed, "macOS", 121), generate_fingerprint(seed, "macOS", 121));
  const unsigned __int128 other = seed ^ (kOne << 120);
  auto a = generate_fingerprint(seed, std::nullopt, 121);
  auto b = generate_fingerprint(other, std::nullopt, 121);
  EXPECT_NE(a.audio_seed, b.audio_seed);
  b.audio_seed = a.audio_seed;
  EXPECT_EQ(a, b);
  // Draws use overlapping windows: bits 24.. pick the screen, bits 32.. the cores, 40.. memory.
  const unsigned __int128 picks = static_cast<unsigned __int128>(2) << 24;
  EXPECT_EQ(generate_fingerprint(picks, std::nullopt, 1).screen_width, 1366u);
}

TEST(GenerateFingerprint, AudioSeedIsHexOfSeedXorConstant) {
  EXPECT_EQ(generate_fingerprint(0, std::nullopt, 1).audio_seed, "seed_a5a55a5a3c3cc3c3");
  EXPECT_EQ(generate_fingerprint(0xa5a55a5a3c3cc3c3ULL, std::nullopt, 1).audio_seed, "seed_0");
  EXPECT_EQ(generate_fingerprint(kOne << 127, std::nullopt, 1).audio_seed, "seed_8000000000000000a5a55a5a3c3cc3c3");
}

TEST(GenerateFingerprint, OsChoiceIsExactAfterTrimming) {
  struct Case {
    std::optional<std::string_view> os;
    std::string_view platform;
  };
  const Case cases[] = {{"  macOS\t", "MacIntel"}, {"macos", "Win32"},
                        {"MacOS", "Win32"},        {"Darwin", "Win32"},
                        {"Linux", "Linux x86_64"}, {"linux", "Win32"},
                        {std::nullopt, "Win32"},   {"\xC2\xA0Linux\xE3\x80\x80", "Linux x86_64"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.os ? std::string(*c.os) : "absent");
    EXPECT_EQ(generate_fingerprint(0, c.os, 120).os_platform, c.platform);
  }
}

TEST(ParseOsFamily, FollowsPrefixRules) {
  struct Case {
    std::string_view text;
    std::optional<OsFamily> family;
  };
  const Case cases[] = {{"Windows 11", OsFamily::Windows},
                        {"WIN32", OsFamily::Windows},
                        {"linux-gnu", OsFamily::Linux},
                        {"X11; Linux x86_64", OsFamily::Linux},
                        {"darwin20", std::nullopt},
                        {"osx ", OsFamily::Mac},
                        {"Darwin", OsFamily::Mac},
                        {"MacIntel", OsFamily::Mac},
                        {"", std::nullopt},
                        {"   ", std::nullopt},
                        {"iPhone", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(parse_os_family(c.text), c.family);
  }
  EXPECT_EQ(navigator_platform("iPhone"), "Win32");
  EXPECT_EQ(navigator_platform("mac"), "MacIntel");
}

TEST(FingerprintOsFamily, PlatformThenUserAgentTokens) {
  FingerprintConfig f;
  f.os_platform = "iPhone";
  f.user_agent = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)";
  EXPECT_EQ(os_family(&f), OsFamily::Mac);
  f.user_agent = "Mozilla/5.0 (X11; Linux x86_64)";
  EXPECT_EQ(os_family(&f), OsFamily::Linux);
  f.user_agent = "something else";
  EXPECT_EQ(os_family(&f), OsFamily::Windows);
  f.os_platform = "Linux x86_64";
  EXPECT_EQ(os_family(&f), OsFamily::Linux);
  EXPECT_EQ(os_family(nullptr), OsFamily::Windows);
}

TEST(ParseBrowserVersion, NeedsFourDigitGroupsAndA32BitMajor) {
  struct Case {
    std::string_view text;
    std::optional<std::uint32_t> major;
    std::string_view full;
  };
  const Case cases[] = {{"Chrome/120.0.6099.109", 120, "120.0.6099.109"},
                        {"  HeadlessChrome/121.0.6167.85 ", 121, "121.0.6167.85"},
                        {"120.0.6099", std::nullopt, ""},
                        {"120.0.6099.109b", std::nullopt, ""},
                        {"v120.0.1.2", std::nullopt, ""},
                        {"4294967296.0.0.0", std::nullopt, ""},
                        {"4294967295.0.0.0", 4294967295u, "4294967295.0.0.0"},
                        {"1..2.3", std::nullopt, ""},
                        {"1.2.3.4.5", std::nullopt, ""},
                        {"Chrome 99.1.2.3/", 99, "99.1.2.3"},
                        {"", std::nullopt, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    const auto v = parse_browser_version(c.text);
    ASSERT_EQ(v.has_value(), c.major.has_value());
    if (v) {
      EXPECT_EQ(v->major, *c.major);
      EXPECT_EQ(v->full_version, c.full);
    }
  }
}

TEST(BrandVersionLists, GreaseBrandAndOrderFollowMajor) {
  struct Case {
    std::uint32_t major;
    std::vector<BrandVersion> brands;
  };
  const Case cases[] = {
      {120, {{"Not_A Brand", "8"}, {"Chromium", "120"}, {"Google Chrome", "120"}}},
      {121, {{"Not A(Brand", "99"}, {"Google Chrome", "121"}, {"Chromium", "121"}}},
      {122, {{"Chromium", "122"}, {"Not(A:Brand", "24"}, {"Google Chrome", "122"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.major);
    const BrowserVersion v{std::to_string(c.major) + ".0.1.2", c.major};
    const auto [brands, full] = brand_version_lists(v);
    EXPECT_EQ(brands, c.brands);
    ASSERT_EQ(full.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(full[i].brand, c.brands[i].brand);
      const bool grease = c.brands[i].brand.starts_with("Not");
      EXPECT_EQ(full[i].version, grease ? c.brands[i].version + ".0.0.0" : v.full_version);
    }
  }
}

TEST(UserAgentProfile, UsesRunningMajorAndProbedHintsOnlyForWindows) {
  const BrowserVersion v{"131.0.6778.85", 131};
  const ClientHintsValues hints{"10.0.0", "arm", "32", "Pixel", true};
  FingerprintConfig win;
  win.os_platform = "Win32";
  win.user_agent = "Mozilla/5.0 ... Chrome/99.0.0.0";
  const auto p = user_agent_profile(&win, v, hints);
  EXPECT_EQ(p.user_agent, chrome_user_agent(OsFamily::Windows, 131));
  EXPECT_EQ(p.platform_version, "10.0.0");
  EXPECT_EQ(p.architecture, "arm");
  EXPECT_EQ(p.bitness, "32");
  EXPECT_EQ(p.model, "Pixel");
  EXPECT_TRUE(p.wow64);
  EXPECT_EQ(p.platform, "Win32");
  EXPECT_EQ(p.full_version, "131.0.6778.85");

  FingerprintConfig mac;
  mac.os_platform = "MacIntel";
  const auto m = user_agent_profile(&mac, v, hints);
  EXPECT_EQ(m.platform_version, "15.7.0");
  EXPECT_EQ(m.architecture, "x86");
  EXPECT_EQ(m.bitness, "64");
  EXPECT_EQ(m.model, "");
  EXPECT_FALSE(m.wow64);
  EXPECT_EQ(m.platform, "MacIntel");
  EXPECT_EQ(user_agent_profile(nullptr, v, std::nullopt).platform_version, "15.0.0");
}

TEST(GpuAdapterInfo, DerivesVendorArchitectureAndSubgroups) {
  struct Case {
    std::string_view vendor, renderer;
    std::optional<GpuAdapterInfo> info;
  };
  const Case cases[] = {
      {"Google Inc. (AMD)", "ANGLE (AMD, AMD Radeon RX 580 Series (0x000067DF) Direct3D11 vs_5_0 ps_5_0, D3D11)",
       GpuAdapterInfo{"amd", "gcn-4", 64, 64}},
      {"Google Inc. (AMD)", "ANGLE (AMD, AMD Radeon RX 7900 XTX Direct3D11)", GpuAdapterInfo{"amd", "rdna-3", 32, 64}},
      {"Google Inc. (AMD)", "ANGLE (AMD, AMD Radeon(TM) Graphics Direct3D11)", GpuAdapterInfo{"amd", "rdna-2", 32, 64}},
      {"", "AMD Radeon RX Vega 56", GpuAdapterInfo{"amd", "gcn-5", 64, 64}},
      {"", "AMD Radeon RX 5700 XT", GpuAdapterInfo{"amd", "rdna-1", 32, 64}},
      {"", "AMD Radeon RX 9070", GpuAdapterInfo{"amd", "rdna-4", 32, 64}},
      {"", "NVIDIA GeForce GTX 970", GpuAdapterInfo{"nvidia", "maxwell", 32, 32}},
      {"", "NVIDIA GeForce GTX 1080", GpuAdapterInfo{"nvidia", "pascal", 32, 32}},
      {"", "NVIDIA GeForce GTX 1650", GpuAdapterInfo{"nvidia", "turing", 32, 32}},
      {"", "NVIDIA RTX A4000", GpuAdapterInfo{"nvidia", "ampere", 32, 32}},
      {"", "NVIDIA GeForce RTX 5090", GpuAdapterInfo{"nvidia", "blackwell", 32, 32}},
      {"", "NVIDIA Quadro", GpuAdapterInfo{"nvidia", "ampere", 32, 32}},
      {"", "Intel(R) HD Graphics 4000", GpuAdapterInfo{"intel", "gen-12lp", 8, 32}},
      {"", "Intel(R) UHD Graphics 620", GpuAdapterInfo{"intel", "gen-9", 8, 32}},
      {"", "Intel(R) Arc(TM) A770", GpuAdapterInfo{"intel", "gen-12hp", 8, 32}},
      {"Google Inc. (Apple)", "ANGLE (Apple, ANGLE Metal Renderer: Apple M1, Unspecified Version)",
       GpuAdapterInfo{"apple", "common-3", 32, 32}},
      {"Mesa", "llvmpipe (LLVM 15.0.6, 256 bits)", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.renderer));
    EXPECT_EQ(gpu_adapter_info(c.vendor, c.renderer), c.info);
  }
}

TEST(AlignGpuWithAdapter, MovesPairIntoRealArchitecture) {
  auto fp = generate_fingerprint(static_cast<unsigned __int128>(3) << 16, "Windows", 120);  // RTX 3070
  const std::string apple_v = "Google Inc. (Apple)";
  const std::string apple_r = "ANGLE (Apple, ANGLE Metal Renderer: Apple M2, Unspecified Version)";
  const auto to_apple = align_gpu_with_adapter(fp, apple_v, apple_r);
  EXPECT_EQ(to_apple.webgl_vendor, apple_v);
  EXPECT_EQ(to_apple.webgl_renderer, apple_r);

  const auto same = align_gpu_with_adapter(
      fp, std::string_view("Google Inc. (NVIDIA)"),
      std::string_view("ANGLE (NVIDIA, NVIDIA GeForce RTX 3060 (0x00002504) Direct3D11 vs_5_0 ps_5_0, D3D11)"));
  EXPECT_EQ(same, fp);

  // An AMD RDNA 2 host picks from its pool by the hash of the audio seed.
  const auto amd =
      align_gpu_with_adapter(fp, std::string_view("Google Inc. (AMD)"), std::string_view("AMD Radeon RX 6900 XT"));
  static const char* kPool[] = {"RX 6600 (", "RX 6600 XT", "RX 6700 XT", "RX 6800 ("};
  EXPECT_NE(amd.webgl_renderer.find(kPool[fnv1a32(fp.audio_seed) % 4]), std::string::npos) << amd.webgl_renderer;
  EXPECT_EQ(amd.audio_seed, fp.audio_seed);
  EXPECT_EQ(amd.screen_width, fp.screen_width);

  EXPECT_EQ(align_gpu_with_adapter(fp, std::nullopt, apple_r), fp);
  EXPECT_EQ(align_gpu_with_adapter(fp, std::string_view("x"), std::string_view("llvmpipe")), fp);
  auto blank = fp;
  blank.webgl_renderer = "  ";
  EXPECT_EQ(align_gpu_with_adapter(blank, apple_v, apple_r), blank);
}

TEST(Fnv1a32, MatchesReferenceVectors) {
  EXPECT_EQ(fnv1a32(""), 0x811c9dc5u);
  EXPECT_EQ(fnv1a32("a"), 0xe40c292cu);
  EXPECT_EQ(fnv1a32("foobar"), 0xbf9cf968u);
}

TEST(ScaleScreenToPixelRatio, RescalesOnlyForSaneRatios) {
  FingerprintConfig f;
  f.screen_width = 1920;
  f.screen_height = 1080;
  f.device_scale_factor = 1;
  const auto scaled = scale_screen_to_pixel_ratio(f, 1.25);
  EXPECT_EQ(scaled.screen_width, 1536u);
  EXPECT_EQ(scaled.screen_height, 864u);
  EXPECT_EQ(scaled.device_scale_factor, 0u);
  for (double bad : {0.4, 9.0, std::nan("")}) EXPECT_EQ(scale_screen_to_pixel_ratio(f, bad), f);
  EXPECT_EQ(scale_screen_to_pixel_ratio(f, std::nullopt), f);
  const auto one = scale_screen_to_pixel_ratio(f, 1.0);
  EXPECT_EQ(one.screen_width, 1920u);
  EXPECT_EQ(one.device_scale_factor, 0u);
  f.screen_width = 3;
  f.screen_height = 1;
  const auto halves = scale_screen_to_pixel_ratio(f, 2.0);
  EXPECT_EQ(halves.screen_width, 2u);   // 1.5 rounds away from zero
  EXPECT_EQ(halves.screen_height, 1u);  // 0.5 rounds to 1, and never below 1
}

// A screen the user sets is the one pages see: a Windows scaling goes back to 100 %, a Mac keeps
// its Retina ratio.
TEST(SetScreen, ChosenSizeIsShownAsGiven) {
  auto win = generate_fingerprint(static_cast<unsigned __int128>(7) << 24, "Windows", 120);
  ASSERT_EQ(pixel_ratio(win), 1.25);  // 1536x864, a 1080p panel at 125 %
  set_screen(win, 1920, 1080);
  EXPECT_EQ(screen_metrics(&win)->width, 1920u);
  EXPECT_EQ(pixel_ratio(win), 1.0);
  EXPECT_EQ(screen_metrics(&win)->avail_height, 1080u - win.system->work_area_cut);
  auto mac = generate_fingerprint(0, "macOS", 120);
  ASSERT_EQ(pixel_ratio(mac), 2.0);
  set_screen(mac, 1920, 1080);
  EXPECT_EQ(pixel_ratio(mac), 2.0);
  EXPECT_EQ(screen_metrics(&mac)->avail_height, 1080u - mac.system->work_area_cut);
}

// What the guard presents of a generated identity, on hosts of several pixel ratios: the
// processor, the pixel ratio and the cores must belong to the GPU the identity names.
TEST(IdentityCoherence, ProcessorPixelRatioAndCoresBelongToTheGpu) {
  const BrowserVersion v{"120.0.6099.109", 120};
  const std::optional<double> host_ratios[] = {std::nullopt, 1.0, 1.25, 2.0};
  std::set<std::string> mac_renderers;
  std::vector<std::string> problems;
  for (const char* os : {"Windows", "macOS", "Linux"}) {
    const bool mac = std::string_view(os) == "macOS";
    for (std::uint64_t i = 0; i < 400; ++i) {
      const unsigned __int128 seed = (static_cast<unsigned __int128>(i * 0x9e3779b97f4a7c15ULL) << 16) | i;
      const auto fp = generate_fingerprint(seed, os, 120);
      for (const auto& ratio : host_ratios) {
        const auto shown = scale_screen_to_pixel_ratio(align_gpu_with_adapter(fp, std::nullopt, std::nullopt), ratio);
        const auto ua = user_agent_profile(&shown, v, std::nullopt);
        const auto gpu = gpu_adapter_info(shown.webgl_vendor, shown.webgl_renderer);
        if (mac) mac_renderers.insert(shown.webgl_renderer);
        const std::string seen =
            fmt::format(" gpu {} arch {} ratio {} cores {} screen {}", gpu ? gpu->vendor : "none", ua.architecture,
                        pixel_ratio(shown), shown.hardware_concurrency, shown.screen_width);
        // A Mac's ratio and a PC's scaling other than 100 % are the identity's own; a PC at 100 %
        // takes the host's ratio once it is known.
        const bool own = mac || pixel_ratio(fp) != 1;
        const bool ratio_shown = own ? pixel_ratio(shown) == pixel_ratio(fp) && shown.screen_width == fp.screen_width
                                     : pixel_ratio(shown) == (ratio ? 0 : 1);
        const bool coherent = gpu && ua.bitness == "64" && ratio_shown &&
                              (mac ? gpu->vendor == "apple" && ua.architecture == "arm"
                                   : gpu->vendor != "apple" && ua.architecture == "x86");
        if (!coherent) problems.push_back(fmt::format("{} seed {} host ratio {}:{}", os, i, ratio.value_or(0), seen));
      }
    }
  }
  EXPECT_TRUE(problems.empty()) << problems.size()
                                << " incoherent, first: " << (problems.empty() ? "" : problems.front());
  EXPECT_EQ(mac_renderers.size(), 15u);  // every Apple chip of M1 to M4 was drawn

  // Hand-made macOS identities: an Intel Mac, and an Apple one moved onto a real NVIDIA card.
  struct Case {
    const char* what;
    const char* vendor;
    const char* renderer;
    std::optional<std::pair<std::string_view, std::string_view>> real_gpu;
    const char* architecture;
    std::uint32_t ratio_on_a_125_host;
  };
  const Case cases[] = {
      {"Intel Mac", "Google Inc. (Intel)", "ANGLE (Intel, Intel(R) Iris(TM) Plus Graphics OpenGL Engine, OpenGL 4.1)",
       std::nullopt, "x86", 0},
      {"Apple Mac", "Google Inc. (Apple)", "ANGLE (Apple, ANGLE Metal Renderer: Apple M2, Unspecified Version)",
       std::nullopt, "arm", 2},
      {"Apple Mac on an NVIDIA host", "Google Inc. (Apple)",
       "ANGLE (Apple, ANGLE Metal Renderer: Apple M2, Unspecified Version)",
       std::pair<std::string_view, std::string_view>{"Google Inc. (NVIDIA)", "ANGLE (NVIDIA, NVIDIA GeForce RTX 3060)"},
       "x86", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto fp = generate_fingerprint(0x5eed'0000ULL, "macOS", 120);
    fp.system.reset();
    fp.webgl_vendor = c.vendor;
    fp.webgl_renderer = c.renderer;
    fp.device_scale_factor = 2;
    std::optional<std::string_view> real_vendor, real_renderer;
    if (c.real_gpu) {
      real_vendor = c.real_gpu->first;
      real_renderer = c.real_gpu->second;
    }
    const auto shown = scale_screen_to_pixel_ratio(align_gpu_with_adapter(fp, real_vendor, real_renderer), 1.25);
    EXPECT_EQ(user_agent_profile(&shown, v, std::nullopt).architecture, c.architecture);
    EXPECT_EQ(shown.device_scale_factor, c.ratio_on_a_125_host);
  }
}

TEST(ScreenMetrics, WorkAreaFollowsTheSystemTheIdentityRuns) {
  FingerprintConfig f;
  f.os_platform = "Win32";
  f.screen_width = 1366;
  f.screen_height = 768;
  // Each noise seed keeps its system: a Windows 10 taskbar takes 40 pixels, Windows 11's 48.
  std::set<std::string> seen;
  for (int i = 0; i < 30; ++i) {
    f.audio_seed = "seed_" + std::to_string(i);
    const auto win = screen_metrics(&f);
    ASSERT_TRUE(win);
    EXPECT_EQ(win->avail_top, 0u);
    EXPECT_FALSE(win->device_scale_factor);
    const auto version = user_agent_profile(&f, {"120.0.6099.109", 120}, std::nullopt).platform_version;
    EXPECT_EQ(win->avail_height, version == "10.0.0" ? 728u : 720u) << version;
    seen.insert(version);
  }
  EXPECT_EQ(seen, (std::set<std::string>{"10.0.0", "15.0.0", "19.0.0"}));
  f.os_platform = "MacIntel";
  f.screen_height = 20;
  f.device_scale_factor = 2;
  const auto mac = screen_metrics(&f);
  EXPECT_EQ(mac->avail_top, 25u);
  EXPECT_EQ(mac->avail_height, 0u);
  EXPECT_EQ(mac->device_scale_factor, 2u);
  f.screen_width = 0;
  EXPECT_FALSE(screen_metrics(&f));
  EXPECT_FALSE(screen_metrics(nullptr));
}

// A system as an identity shows it: its client hints version and the bars on its screen.
struct Install {
  std::string version;
  std::uint32_t top = 0, cut = 0;
  auto operator<=>(const Install&) const = default;
};
void PrintTo(const Install& i, std::ostream* out) { *out << "'" << i.version << "' " << i.top << "+" << i.cut; }

// Ten thousand identities of each family, each one a machine that exists: the screens of the
// family at their ratios, the cores and memory the GPU's machine can have, a system release with
// the bars it draws, and the client hints of that release.
TEST(IdentityCoherence, TenThousandOfEachFamilyAreMachinesThatExist) {
  struct Screen {
    std::uint32_t width, height;
    double ratio;
    auto operator<=>(const Screen&) const = default;
  };
  // Windows at 100 %, and its 125 % and 150 % of 1080p, 1200p, 900p, 1440p and 4K panels.
  const std::set<Screen> windows_screens = {{1920, 1080, 1},   {2560, 1440, 1},   {1366, 768, 1},   {1600, 900, 1},
                                            {1440, 900, 1},    {1680, 1050, 1},   {1920, 1200, 1},  {1536, 864, 1.25},
                                            {1280, 720, 1.5},  {1536, 960, 1.25}, {1280, 800, 1.5}, {2048, 1152, 1.25},
                                            {1280, 720, 1.25}, {2560, 1440, 1.5}};
  const std::set<Screen> linux_screens = {{1920, 1080, 1}, {2560, 1440, 1}, {1366, 768, 1}, {1600, 900, 1},
                                          {1440, 900, 1},  {1680, 1050, 1}, {1920, 1200, 1}};
  // MacBook panels at their default and other sizes, the iMac's 4.5K, Apple's displays at 2 and
  // other makers' at 1.
  const std::set<Screen> mac_screens = {
      {1440, 900, 2},  {1680, 1050, 2}, {1280, 800, 2},  {1470, 956, 2},  {1710, 1112, 2}, {1280, 832, 2},
      {1710, 1107, 2}, {1440, 932, 2},  {1512, 982, 2},  {1800, 1169, 2}, {1352, 878, 2},  {1728, 1117, 2},
      {2056, 1329, 2}, {1496, 967, 2},  {2240, 1260, 2}, {2560, 1440, 2}, {1920, 1080, 2}, {3008, 1692, 2},
      {1920, 1080, 1}, {2560, 1440, 1}, {3440, 1440, 1}, {1920, 1200, 1}};
  struct Machine {
    const char* renderer_part;
    std::set<std::pair<std::uint32_t, std::uint32_t>> builds;  // cores and memory; empty: any
    std::set<std::uint32_t> cores;                             // PCs: any memory
  };
  const std::set<std::uint32_t> any_cores = {4, 6, 8, 12, 16}, any_memory = {8, 16, 32};
  // Apple's chips as sold: CPU cores with the memory sizes offered with them.
  const Machine machines[] = {
      {"Apple M1,", {{8, 8}, {8, 16}}, {}},
      {"Apple M1 Pro,", {{8, 16}, {10, 16}, {10, 32}}, {}},
      {"Apple M1 Max,", {{10, 32}, {10, 64}}, {}},
      {"Apple M1 Ultra,", {{20, 64}, {20, 128}}, {}},
      {"Apple M2,", {{8, 8}, {8, 16}, {8, 24}}, {}},
      {"Apple M2 Pro,", {{10, 16}, {12, 16}, {12, 32}}, {}},
      {"Apple M2 Max,", {{12, 32}, {12, 64}, {12, 96}}, {}},
      {"Apple M2 Ultra,", {{24, 64}, {24, 128}, {24, 192}}, {}},
      {"Apple M3,", {{8, 8}, {8, 16}, {8, 24}}, {}},
      {"Apple M3 Pro,", {{11, 18}, {12, 18}, {12, 36}}, {}},
      {"Apple M3 Max,", {{14, 36}, {16, 48}, {16, 64}, {16, 128}}, {}},
      {"Apple M3 Ultra,", {{28, 96}, {32, 256}}, {}},
      {"Apple M4,", {{8, 16}, {8, 24}, {10, 16}, {10, 24}, {10, 32}}, {}},
      {"Apple M4 Pro,", {{12, 24}, {14, 24}, {14, 48}, {14, 64}}, {}},
      {"Apple M4 Max,", {{14, 36}, {16, 48}, {16, 64}, {16, 128}}, {}},
      {"UHD Graphics 770", {}, {8, 12, 16}},  // desktop Alder and Raptor Lake: 8 threads and up
      {"Iris(R) Xe", {}, {8, 12, 16}},        // their laptops
  };
  // A release's hints version and its bars: Windows 10's taskbar 40 pixels, Windows 11's 48; on
  // Linux no version, and a top bar (GNOME) or a bottom panel. A Mac's menu bar of 25 with the
  // Dock below the work area.
  const std::map<std::string, std::set<Install>> installs = [] {
    std::map<std::string, std::set<Install>> out = {
        {"Windows", {{"10.0.0", 0, 40}, {"15.0.0", 0, 48}, {"19.0.0", 0, 48}}},
        {"Linux", {{"", 32, 32}, {"", 0, 44}, {"", 0, 40}}},
    };
    for (const char* version :
         {"14.7.1", "14.7.6", "15.5.0", "15.6.1", "15.7.0", "15.7.1", "26.0.1", "26.1.0", "26.2.0"})
      for (std::uint32_t dock : {62u, 70u, 80u}) out["macOS"].insert({version, 25, 25 + dock});
    return out;
  }();
  const BrowserVersion v{"156.0.8078.159", 156};
  std::mt19937_64 random(61);
  std::vector<std::string> problems;
  for (const char* os : {"Windows", "macOS", "Linux"}) {
    const std::string family = os;
    const bool mac = family == "macOS";
    const auto& screens = mac ? mac_screens : family == "Windows" ? windows_screens : linux_screens;
    std::set<Install> seen_installs;
    std::set<Screen> seen_screens;
    std::set<std::string> seen_machines;
    for (int i = 0; i < 10000; ++i) {
      const unsigned __int128 seed = (static_cast<unsigned __int128>(random()) << 64) | random();
      const auto fp = generate_fingerprint(seed, os, 156);
      const auto metrics = screen_metrics(&fp);
      const auto ua = user_agent_profile(&fp, v, std::nullopt);
      auto problem = [&](const std::string& what) {
        problems.push_back(fmt::format("{} {} cores {} memory {} screen {}x{} ratio {} {}: {}", os, fp.webgl_renderer,
                                       fp.hardware_concurrency, fp.device_memory_gb, fp.screen_width, fp.screen_height,
                                       pixel_ratio(fp), ua.platform_version, what));
      };
      const Screen screen{fp.screen_width, fp.screen_height, pixel_ratio(fp)};
      seen_screens.insert(screen);
      if (!screens.contains(screen)) problem("a screen this family has no");
      // A reader that knows no system presents the whole part of the ratio.
      if (fp.device_scale_factor != static_cast<std::uint32_t>(screen.ratio)) problem("another whole ratio");
      const Machine* machine = nullptr;
      for (const auto& m : machines)
        if ((fp.webgl_renderer + ",").find(m.renderer_part) != std::string::npos) machine = &m;
      if (mac != (machine && !machine->builds.empty())) problem("an Apple chip outside a Mac, or a Mac without one");
      if (machine && !machine->builds.empty()) {
        if (!machine->builds.contains({fp.hardware_concurrency, fp.device_memory_gb}))
          problem("a build Apple never sold");
        if (fp.webgl_renderer.find("M4") != std::string::npos && ua.platform_version.starts_with("14."))
          problem("an M4 on a macOS older than it");
      } else {
        if (!(machine ? machine->cores : any_cores).contains(fp.hardware_concurrency))
          problem("cores of another machine");
        if (!any_memory.contains(fp.device_memory_gb)) problem("memory of another machine");
      }
      seen_machines.insert(fp.webgl_renderer + " " + std::to_string(fp.hardware_concurrency));
      if (!metrics) {
        problem("no screen");
        continue;
      }
      if (metrics->device_scale_factor != screen.ratio) problem("the screen at another ratio");
      const Install install{ua.platform_version, metrics->avail_top, metrics->height - metrics->avail_height};
      seen_installs.insert(install);
      if (!installs.at(os).contains(install))
        problem(fmt::format("bars {}+{} of no such system", install.top, install.cut));
      if (metrics->avail_height >= metrics->height) problem("a screen without any bar");
      if (generate_fingerprint(seed, os, 156) != fp) problem("another identity from the same seed");
      // As stored and read back.
      const auto stored = FingerprintConfig::deserialize(fp.serialize_text());
      if (!stored || !*stored || **stored != fp) problem("another identity once stored");
    }
    EXPECT_EQ(seen_installs, installs.at(os)) << os;
    EXPECT_EQ(seen_screens, screens) << os;
    if (mac) {
      EXPECT_TRUE(seen_machines.contains("ANGLE (Apple, ANGLE Metal Renderer: Apple M1 Pro, Unspecified Version) 10"));
    }
  }
  for (std::size_t i = 0; i < problems.size() && i < 20; ++i) std::cout << "  " << problems[i] << "\n";
  EXPECT_TRUE(problems.empty()) << problems.size() << " identities no machine has";
}

// What links two profiles of one person: the same GPU, cores, memory, system version and screen.
// Among 50 identities of one family such pairs are rare (goal: at most 2 for 50 Macs), and the
// draw spreads over its tables.
TEST(IdentityCoherence, FiftyIdentitiesOfAFamilyRarelyLookAlike) {
  const BrowserVersion v{"156.0.8078.159", 156};
  std::mt19937_64 random(74);
  for (const char* os : {"Windows", "macOS", "Linux"}) {
    const std::string family = os;
    constexpr int kDraws = 10000, kGroup = 50;
    std::map<std::string, int> all, group, ratios, versions;
    int pairs = 0, groups = 0, groups_over_2 = 0, worst = 0, group_pairs = 0, sharing = 0;
    for (int i = 0; i < kDraws; ++i) {
      const unsigned __int128 seed = (static_cast<unsigned __int128>(random()) << 64) | random();
      const auto fp = generate_fingerprint(seed, os, 156);
      const auto ua = user_agent_profile(&fp, v, std::nullopt);
      const auto metrics = screen_metrics(&fp);
      ASSERT_TRUE(metrics);
      const std::string key = fmt::format("{} | {} cores | {} GB | {} | {}x{} @{} avail {}", fp.webgl_renderer,
                                          fp.hardware_concurrency, fp.device_memory_gb, ua.platform_version,
                                          fp.screen_width, fp.screen_height, pixel_ratio(fp), metrics->avail_height);
      // The avail height apart: pairs are counted on the screen's size alone.
      const std::string linked = key.substr(0, key.rfind(" avail "));
      ++all[key];
      ++ratios[fmt::format("{}", pixel_ratio(fp))];
      ++versions[ua.platform_version];
      group_pairs += group[linked]++;
      if ((i + 1) % kGroup == 0) {
        ++groups;
        pairs += group_pairs;
        worst = std::max(worst, group_pairs);
        if (group_pairs > 2) ++groups_over_2;
        for (const auto& [_, n] : group) sharing += n > 1 ? n : 0;
        group.clear();
        group_pairs = 0;
      }
    }
    const double mean = static_cast<double>(pairs) / groups;
    std::string shares;
    for (const auto& [ratio, n] : ratios) shares += fmt::format(" ratio {}: {}", ratio, n);
    std::printf(
        "[%s] pairs among 50: mean %.2f, worst %d, groups over 2: %d of %d; sharing with another: %.2f of 50; "
        "%zu identities apart in %d;%s; %zu versions\n",
        os, mean, worst, groups_over_2, groups, static_cast<double>(sharing) / groups, all.size(), kDraws,
        shares.c_str(), versions.size());
    SCOPED_TRACE(family);
    EXPECT_LE(mean, family == "Linux" ? 5.0 : 1.5);
    if (family != "Linux") {
      EXPECT_LE(groups_over_2, groups / 8);
    }
    if (family == "Windows") {
      // Scaled screens are as common as those at 100 %, each scaling well represented.
      EXPECT_GT(ratios["1.25"], kDraws / 5);
      EXPECT_GT(ratios["1.5"], kDraws / 6);
      EXPECT_GT(ratios["1"], kDraws * 2 / 5);
    } else if (family == "macOS") {
      EXPECT_GT(ratios["2"], kDraws * 3 / 4);  // MacBooks and iMacs, and Apple's displays
      EXPECT_GT(ratios["1"], kDraws / 20);     // a Mac mini or Studio on another maker's display
      EXPECT_EQ(versions.size(), 9u);
      for (const auto& [version, n] : versions) EXPECT_GT(n, kDraws / 20) << version;
    } else {
      EXPECT_EQ(ratios.size(), 1u);
    }
  }
}

// Identities stored before the system was kept with them read, present and write back as they
// did: the system still comes from the noise seed, and the stored text keeps its bytes.
TEST(IdentityCoherence, StoredIdentitiesWithoutASystemKeepTheirValues) {
  struct Case {
    const char* what;
    std::string text;
    std::string platform_version;
    std::uint32_t avail_top, avail_height;
    std::optional<double> ratio;
  };
  auto stored = [](std::string_view platform, std::string_view ua_os, std::string_view vendor,
                   std::string_view renderer, std::uint32_t w, std::uint32_t h, std::uint32_t ratio,
                   std::string_view seed) {
    return fmt::format(
        R"({{"user_agent":"Mozilla/5.0 ({}) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36",)"
        R"("os_platform":"{}","screen_width":{},"screen_height":{},"device_scale_factor":{},)"
        R"("hardware_concurrency":8,"device_memory_gb":16,"webgl_vendor":"{}","webgl_renderer":"{}",)"
        R"("audio_seed":"{}","webrtc_policy":"disable_non_proxied_udp","timezone_id":"America/New_York",)"
        R"("locale":"en-US","languages":["en-US","en"],"do_not_track":false}})",
        ua_os, platform, w, h, ratio, vendor, renderer, seed);
  };
  const std::string m3 = "ANGLE (Apple, ANGLE Metal Renderer: Apple M3, Unspecified Version)";
  // The versions the noise seeds gave before: FNV-1a of the seed text, modulo the three releases.
  const Case cases[] = {
      {"Mac",
       stored("MacIntel", "Macintosh; Intel Mac OS X 10_15_7", "Google Inc. (Apple)", m3, 2560, 1440, 2, "seed_1"),
       std::string(std::array{"14.7.1", "15.7.0", "26.1.0"}[fnv1a32("seed_1") % 3]), 25, 1415, 2.0},
      {"Windows",
       stored("Win32", "Windows NT 10.0; Win64; x64", "Google Inc. (NVIDIA)", "ANGLE (NVIDIA, NVIDIA GeForce RTX 3060)",
              1920, 1080, 1, "seed_2"),
       std::string(std::array{"10.0.0", "15.0.0", "19.0.0"}[fnv1a32("seed_2") % 3]), 0,
       fnv1a32("seed_2") % 3 == 0 ? 1040u : 1032u, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto read = FingerprintConfig::deserialize(c.text);
    ASSERT_TRUE(read && *read);
    const FingerprintConfig& fp = **read;
    EXPECT_FALSE(fp.system);
    EXPECT_EQ(fp.serialize_text(), c.text);
    EXPECT_EQ(user_agent_profile(&fp, {"156.0.8078.159", 156}, std::nullopt).platform_version, c.platform_version);
    const auto m = screen_metrics(&fp);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->avail_top, c.avail_top);
    EXPECT_EQ(m->avail_height, c.avail_height);
    EXPECT_EQ(m->device_scale_factor, c.ratio);
    // On a host at 1.25 the Mac keeps its Retina ratio and the PC takes the host's, as before.
    const auto shown = scale_screen_to_pixel_ratio(fp, 1.25);
    EXPECT_EQ(pixel_ratio(shown), std::string(c.what) == "Mac" ? 2.0 : 0.0);
  }
}

TEST(ClientHintsProbe, NeedsPlatformVersionAndArchitecture) {
  auto parse = [](std::string_view text) {
    auto v = core::json::parse(text);
    EXPECT_TRUE(v);
    return parse_client_hints_probe(*v);
  };
  EXPECT_EQ(parse(R"({"platformVersion":"15.0.0","architecture":"x86","bitness":"64","model":"","wow64":true})"),
            (ClientHintsValues{"15.0.0", "x86", "64", "", true}));
  EXPECT_EQ(parse(R"({"platformVersion":"15.0.0","architecture":"x86","bitness":64,"wow64":"yes"})"),
            (ClientHintsValues{"15.0.0", "x86", "", "", false}));
  EXPECT_FALSE(parse(R"({"platformVersion":"","architecture":"x86"})"));
  EXPECT_FALSE(parse(R"({"platformVersion":"1"})"));
  EXPECT_FALSE(parse("[]"));
}

TEST(UserAgentOverride, ParametersCarryMetadataInSortedObjects) {
  FingerprintConfig mac;
  mac.os_platform = "MacIntel";
  const auto p = user_agent_profile(&mac, BrowserVersion{"120.0.6099.109", 120}, std::nullopt);
  EXPECT_EQ(core::json::write_compact(user_agent_override_params(p)),
            R"({"platform":"MacIntel","userAgent":"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 )"
            R"((KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36","userAgentMetadata":{"architecture":"x86",)"
            R"("bitness":"64","brands":[{"brand":"Not_A Brand","version":"8"},{"brand":"Chromium","version":"120"},)"
            R"({"brand":"Google Chrome","version":"120"}],"formFactors":["Desktop"],"fullVersion":"120.0.6099.109",)"
            R"("fullVersionList":[{"brand":"Not_A Brand","version":"8.0.0.0"},{"brand":"Chromium","version":)"
            R"("120.0.6099.109"},{"brand":"Google Chrome","version":"120.0.6099.109"}],"mobile":false,"model":"",)"
            R"("platform":"macOS","platformVersion":"15.7.0","wow64":false}})");
}

}  // namespace
}  // namespace brindlecrest::browser::launch
