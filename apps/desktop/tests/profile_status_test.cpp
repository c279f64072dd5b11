#include "desktop/events/profile_status.hpp"

#include <gtest/gtest.h>

#include "core/async/runtime.hpp"
#include "core/log/capture.hpp"
#include "desktop/state/app_state.hpp"
#include "state_fixture.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace brindlecrest::desktop::events {
namespace {

using brindlecrest::testing::eventually;

std::string waiting(std::string_view id, std::string_view wait) {
  return "profile:network-wait-changed {\"profile_id\":\"" + std::string(id) +
         "\",\"network_wait\":" + std::string(wait) + "}";
}

class ProfileStatusForwarder : public desktop::testing::StateTest {
 protected:
  std::vector<std::string> wait_events() {
    std::vector<std::string> out;
    for (auto& e : app->events())
      if (e.starts_with("profile:network-wait-changed")) out.push_back(e);
    return out;
  }
};

TEST_F(ProfileStatusForwarder, ForwardsEachNetworkWaitChangeAndEndsAfterShutdownBegan) {
  auto forward = runtime.spawn(forward_profile_status(ProfileStatusDeps::from(state->services()), app, std::chrono::milliseconds(10)));
  // The forwarder subscribes when it starts; changes before that are not its to send.
  ASSERT_TRUE(eventually([&] {
    state->services().process_manager->set_network_wait("probe", grid::NetworkWait::ControlLost);
    state->services().process_manager->set_network_wait("probe", std::nullopt);
    return !wait_events().empty();
  }));
  const auto seen = wait_events().size();
  state->services().process_manager->set_network_wait("p1", grid::NetworkWait::ProxyUnreachable);
  state->services().process_manager->set_network_wait("p1", std::nullopt);
  ASSERT_TRUE(
      eventually([&] { return wait_events().size() >= seen + 2 && wait_events().back() == waiting("p1", "null"); }));
  auto events = wait_events();
  events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(seen));
  std::erase_if(events, [](const std::string& e) { return e.find("\"probe\"") != std::string::npos; });
  EXPECT_EQ(events, (std::vector<std::string>{waiting("p1", "\"ProxyUnreachable\""), waiting("p1", "null")}));

  state->shutdown().stopping.cancel();
  EXPECT_TRUE(forward.join_blocking());
}

TEST_F(ProfileStatusForwarder, AfterALagTheWholeCurrentPictureIsSentAgain) {
  core::log::ScopedCapture logs(core::log::Level::kWarn, "brindlecrest_desktop::events");
  auto waits = state->services().process_manager->subscribe_network_wait();
  // More changes than the channel holds, before the forwarder reads any.
  for (int i = 0; i < 130; ++i) {
    state->services().process_manager->set_network_wait("p" + std::to_string(i % 2),
                                             i % 4 < 2 ? std::optional(grid::NetworkWait::ControlLost) : std::nullopt);
  }
  state->services().process_manager->set_network_wait("held", grid::NetworkWait::ProxyUnreachable);
  auto forward = runtime.spawn(forward_profile_status(ProfileStatusDeps::from(state->services()), app, std::move(waits), std::chrono::hours(1)));
  ASSERT_TRUE(eventually([&] { return !logs.find("Profile network-wait event listener fell behind").empty(); }));
  EXPECT_EQ(logs.find("Profile network-wait event listener fell behind")[0].field("skipped"), "3");
  // The snapshot (in profile order) comes right after the lag, then what the channel still holds.
  ASSERT_TRUE(eventually([&] { return wait_events().size() >= 3; }));
  const auto events = wait_events();
  EXPECT_EQ(events[0], waiting("held", "\"ProxyUnreachable\""));
  EXPECT_EQ(events[1], waiting("p0", "\"ControlLost\""));
  EXPECT_EQ(events[2], waiting("p1", "\"ControlLost\""));
  forward.abort();
  (void)forward.join_blocking();
}

}  // namespace
}  // namespace brindlecrest::desktop::events
