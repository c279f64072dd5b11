/*
 * Compares durations and UTC times with exact text, and digests with published values. Random
 * bytes and UUIDs have no fixed answer, so those tests check the form of the result and that two
 * draws differ.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <chrono>

#include "core/crypto.hpp"
#include "core/time.hpp"

namespace brindlecrest::core {
namespace {

using namespace std::chrono_literals;

TEST(ShortDuration, PrintsTheLargestUnitWithAnExactFraction) {
  // Seconds are the largest unit, so 120s is not turned into minutes. The micro sign is written as
  // its two UTF-8 bytes, C2 B5.
  const struct {
    std::chrono::nanoseconds d;
    const char* text;
  } kCases[] = {
      {30s, "30s"},        {1500ms, "1.5s"},      {1s + 1ns, "1.000000001s"}, {300ms, "300ms"},
      {1001us, "1.001ms"}, {20us, "20\xC2\xB5s"}, {1500ns, "1.5\xC2\xB5s"},   {7ns, "7ns"},
      {0ns, "0ns"},        {120s, "120s"},
  };
  for (const auto& c : kCases) EXPECT_EQ(short_duration(c.d), c.text);
}

TEST(Rfc3339Utc, WritesTheShortestExactFraction) {
  using std::chrono::system_clock;
  const system_clock::time_point base{std::chrono::seconds(1700000000)};  // 2023-11-14T22:13:20Z
  // Unlike short_duration, the fraction keeps its trailing zeros: 120us needs six digits and
  // prints as ".000120".
  const struct {
    std::chrono::nanoseconds after;
    const char* text;
  } kCases[] = {
      {0ns, "2023-11-14T22:13:20+00:00"},
      {5ms, "2023-11-14T22:13:20.005+00:00"},
      {120us, "2023-11-14T22:13:20.000120+00:00"},
      {7ns, "2023-11-14T22:13:20.000000007+00:00"},
      {std::chrono::hours(2) - 1ms, "2023-11-15T00:13:19.999+00:00"},
  };
  for (const auto& c : kCases) {
    // The cast is needed where the system clock ticks more coarsely than a nanosecond, since such
    // a conversion is not implicit.
    EXPECT_EQ(rfc3339_utc(base + std::chrono::duration_cast<system_clock::duration>(c.after)), c.text);
  }
  EXPECT_EQ(rfc3339_utc(system_clock::time_point{}), "1970-01-01T00:00:00+00:00");
  // A time before the epoch has to fall on the previous day at 23:59:59, not give a negative clock
  // time.
  EXPECT_EQ(rfc3339_utc(system_clock::time_point{} - 1s), "1969-12-31T23:59:59+00:00");
}

TEST(Sha256, MatchesKnownDigests) {
  // A default string_view has a null data pointer and size zero.
  EXPECT_EQ(sha256_hex(std::string_view()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::array<std::uint8_t, 3> bytes{'a', 'b', 'c'};
  EXPECT_EQ(sha256(bytes), sha256("abc"));
}

TEST(SecureRandom, FillsTheWholeBuffer) {
  // 64 random bytes that are all zero would mean the buffer was left untouched.
  std::array<std::uint8_t, 64> a{}, b{};
  ASSERT_TRUE(secure_random(a));
  secure_random_or_abort(b);
  EXPECT_NE(a, decltype(a){});
  EXPECT_NE(a, b);
}

TEST(RandomUuid, IsVersionFourInTheHyphenatedLowerCaseForm) {
  const std::string a = random_uuid_v4();
  ASSERT_EQ(a.size(), 36u);
  for (std::size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE(i);
    // 32 digits in groups of 8, 4, 4, 4 and 12 put the hyphens at these four indexes.
    if (i == 8 || i == 13 || i == 18 || i == 23) EXPECT_EQ(a[i], '-');
    else EXPECT_NE(std::string_view("0123456789abcdef").find(a[i]), std::string_view::npos);
  }
  // Index 14 opens the third group and holds the version digit.
  EXPECT_EQ(a[14], '4');
  // Index 19 opens the fourth group, whose top two bits are fixed at binary 10; that leaves the
  // digits 8 to b.
  EXPECT_NE(std::string_view("89ab").find(a[19]), std::string_view::npos);
  EXPECT_NE(a, random_uuid_v4());
}

}  // namespace
}  // namespace brindlecrest::core
