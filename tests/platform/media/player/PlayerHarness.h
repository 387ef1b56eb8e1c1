#pragma once
// A player on an item, with waits for what the player does on its own threads.

#include "platform/media/player/Player.h"
#include "platform/media/player/PlayerItem.h"
#include "support/TestSupport.h"

#include <memory>

namespace player_test {

struct PlayerHarness {
  PlayerHarness(std::shared_ptr<platform::media::PlayerItem> playerItem, int timeoutMs)
      : item(std::move(playerItem)), player(item), timeoutMs(timeoutMs) {}

  // Waits until the item can play and the first picture is shown.
  bool ready() {
    return testing_support::waitUntil(
        [&] {
          return item->status() == platform::media::PlayerItem::Status::ReadyToPlay &&
                 !player.currentPicture().isNull();
        },
        timeoutMs);
  }
  // Seeks and waits until the seek has finished.
  bool seekTo(double t) {
    bool done = false;
    player.seek(t, [&](bool finished) { done = finished; });
    return testing_support::waitUntil([&] { return done; }, timeoutMs);
  }

  std::shared_ptr<platform::media::PlayerItem> item;
  platform::media::Player player;
  int timeoutMs;
};

}  // namespace player_test
