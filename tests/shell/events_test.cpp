// Event delivery: listeners at the moment of sending, and events held for a late listener.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/events.h"

namespace rowlark::shell {
namespace {

using Ids = std::vector<EventHub::ListenerId>;

TEST(EventHub, ReachesOnlyTheListenersOfThatMoment) {
  EventHub hub;
  hub.listen("open-file", 1);
  hub.listen("other", 2);
  hub.listen("open-file", 3);
  EXPECT_EQ(hub.emit("open-file", "\"a\"", Delivery::ListenersNow), (Ids{1, 3}));
  hub.unlisten(1);
  EXPECT_EQ(hub.emit("open-file", "\"b\"", Delivery::ListenersNow), (Ids{3}));
  hub.forget_page();
  EXPECT_EQ(hub.emit("open-file", "\"c\"", Delivery::ListenersNow), Ids{});
  // Sent to nobody and not held: a later listener gets nothing.
  EXPECT_TRUE(hub.listen("open-file", 4).empty());
}

// A slow start: the command-line file is sent before the page listens.
TEST(EventHub, HoldsAnEventThatFoundNoListenerForTheFirstOneThatComes) {
  EventHub hub;
  EXPECT_EQ(hub.emit("open-file", "\"/a.csv\"", Delivery::HoldUntilListened), Ids{});
  EXPECT_EQ(hub.emit("open-file", "\"/b.csv\"", Delivery::HoldUntilListened), Ids{});
  EXPECT_TRUE(hub.listen("other", 1).empty());
  EXPECT_EQ(hub.listen("open-file", 2), (std::vector<std::string>{"\"/a.csv\"", "\"/b.csv\""}));
  // Given once: neither a second listener nor the next event repeats them.
  EXPECT_TRUE(hub.listen("open-file", 3).empty());
  EXPECT_EQ(hub.emit("open-file", "\"/c.csv\"", Delivery::HoldUntilListened), (Ids{2, 3}));
}

TEST(EventHub, HeldEventsSurviveAReloadAndAreCapped) {
  EventHub hub;
  for (size_t i = 0; i < EventHub::kMaxHeld + 2; ++i) {
    hub.emit("open-file", std::to_string(i), Delivery::HoldUntilListened);
  }
  hub.forget_page();
  const auto held = hub.listen("open-file", 1);
  ASSERT_EQ(held.size(), EventHub::kMaxHeld);
  EXPECT_EQ(held.front(), "2");  // the oldest went first
}

TEST(EventHub, NativeListenersCountAndGetHeldEvents) {
  EventHub hub;
  hub.emit("deep-link://new-url", "[\"file:///early.csv\"]", Delivery::HoldUntilListened);
  std::vector<std::string> seen;
  hub.listen_native("deep-link://new-url",
                    [&](const std::string& payload) { seen.push_back(payload); });
  EXPECT_EQ(seen, (std::vector<std::string>{"[\"file:///early.csv\"]"}));
  EXPECT_EQ(hub.emit("deep-link://new-url", "[]", Delivery::HoldUntilListened), Ids{});
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_TRUE(hub.listen("deep-link://new-url", 9).empty());  // nothing was held for it
}

TEST(EventNames, FollowTheShellsRule) {
  for (const char* good : {"open-file", "deep-link://new-url", "shell://drag-drop", "a_b:1"}) {
    EXPECT_TRUE(valid_event_name(good)) << good;
  }
  for (const char* bad : {"", "open file", "x.y", "a\"b", "\xC3\xA9"}) {
    EXPECT_FALSE(valid_event_name(bad)) << bad;
  }
}

}  // namespace
}  // namespace rowlark::shell
