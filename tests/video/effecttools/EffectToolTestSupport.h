#pragma once
// The fixture of the effect tool tests: opens a tool as the hub does, presses Done and waits for
// the movie it hands on, and reads that movie's size and first frame.

#include "../tools/VideoToolTestSupport.h"

#include "platform/media/VideoDecoder.h"
#include "platform/ui/Animation.h"

namespace effect_tool_test {

using namespace video_tool_test;
using testing_support::waitUntil;

// Animations run for real while it lives (tests otherwise jump them to their end), for the
// checks of what fades in and out.
class RealAnimations {
 public:
  RealAnimations() : previous_(platform::ui::animationsEnabled()) { platform::ui::setAnimationsEnabled(true); }
  ~RealAnimations() { platform::ui::setAnimationsEnabled(previous_); }

 private:
  bool previous_;
};

// A landscape movie and a portrait one (stored turned, shown upright by its display matrix).
struct MovieShape {
  const char *name;
  QSize upright;
  movies::Layout layout;
};
inline const MovieShape kShapes[] = {{"landscape", {160, 96}, movies::Layout::Landscape},
                                     {"portrait", {96, 160}, movies::Layout::Portrait}};

// The highest alpha a widget has been given since the last reset (alpha is a property of the
// widget, so every change is seen, also the ones an animation jumps over).
class AlphaRecorder : public QObject {
 public:
  explicit AlphaRecorder(QWidget *widget) : widget_(widget) { widget->installEventFilter(this); }
  double highest = 0;
  void reset() { highest = 0; }

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (watched == widget_ && event->type() == QEvent::DynamicPropertyChange)
      highest = std::max(highest, platform::ui::alpha(widget_));
    return false;
  }

 private:
  QWidget *widget_;
};

struct Result {
  int calls = 0;
  QUrl url;
};

class EffectToolTest : public VideoToolTest {
 protected:
  template <typename Tool>
  Tool *open(const QUrl &url) {
    return open(new Tool(url));
  }
  // A tool made (and perhaps loaded) by the test.
  template <typename Tool>
  Tool *open(Tool *tool) {
    tool->onCompleteVideoEdit = [this](const QUrl &movie) {
      ++result.calls;
      result.url = movie;
    };
    present(tool);
    EXPECT_TRUE(waitUntil([&] { return playing(tool); }, 30000)) << "a tool plays as soon as it opens";
    return tool;
  }

  // Presses Done and waits until the tool has handed on its movie.
  void doneAndWait(VideoEditorCommonViewController *tool) {
    tool->doneItem->trigger();
    ASSERT_TRUE(waitUntil([&] { return result.calls > 0; }, 60000)) << "no movie came back";
    EXPECT_TRUE(hudGone());
    EXPECT_EQ(result.calls, 1);
  }

  // The upright first frame of the movie handed on.
  QImage firstFrame() {
    auto decoder = platform::media::VideoDecoder::open(platform::media::Asset::load(result.url.toLocalFile()), {});
    if (!decoder) return {};
    platform::media::VideoFrame frame;
    if (!decoder->nextFrame(frame)) return {};
    return frame.image.copy();
  }

  QSize resultSize() { return platform::media::Asset::load(result.url.toLocalFile())->uprightVideoSize(); }

  Result result;
};

}  // namespace effect_tool_test
