#pragma once
// Who listens for which event, and events held for a listener that has not come yet.
// Main-thread only; the backend carries the deliveries to the page and native code.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace rowlark::shell {

// Letters, digits, '-', '/', ':' and '_', at least one.
bool valid_event_name(std::string_view name);

enum class Delivery {
  ListenersNow,       // reaches the listeners registered at this moment, or nobody
  HoldUntilListened,  // with no listener, kept for the first listener that registers
};

class EventHub {
 public:
  using ListenerId = uint64_t;  // chosen by the page
  using NativeListener = std::function<void(const std::string& payload)>;

  // The page listens for `event` under `id`; returns the held payloads that `id` must be
  // given now, in the order they were sent.
  std::vector<std::string> listen(const std::string& event, ListenerId id);
  void unlisten(ListenerId id);
  // The page went away (reload, close): all its listeners end. Held events stay held.
  void forget_page();

  // A native listener for the whole run; called at once with any held payloads.
  void listen_native(const std::string& event, NativeListener listener);

  // Sends `payload`: calls the native listeners and returns the page listener ids to give
  // it to. With HoldUntilListened and no listener at all, keeps it (at most kMaxHeld per
  // event, the oldest dropped).
  std::vector<ListenerId> emit(const std::string& event, const std::string& payload,
                               Delivery delivery);

  bool has_page_listener(const std::string& event) const;

  static constexpr size_t kMaxHeld = 32;

 private:
  std::map<ListenerId, std::string> page_listeners_;  // id -> event
  std::map<std::string, std::vector<NativeListener>> native_listeners_;
  std::map<std::string, std::deque<std::string>> held_;
};

}  // namespace rowlark::shell
