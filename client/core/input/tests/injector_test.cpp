#include "input/injector.h"

#include "input/tests/support/input_events.h"

#include <gtest/gtest.h>

namespace telvo::input {
namespace {

using test_events::button;
using test_events::move;

// A key event that also carries a timestamp, a text and Ctrl.
InputEvent key(std::uint32_t code, int state, int code_type = 1, const std::string& text = {}) {
  InputEvent e = test_events::key(code, state, code_type);
  e.set_timestamp(99);
  e.mutable_key_event()->set_text(text);
  e.mutable_key_event()->set_ctrl(true);
  return e;
}

// Records like RecordingInputBackend, and refuses what the test says.
class ScriptedBackend : public InputBackend {
public:
  explicit ScriptedBackend(std::vector<InputEvent>* log) : log_(log) {}
  InjectResult inject(const InputEvent& event) override {
    log_->push_back(event);
    if (refuse_all || (event.has_key_event() && event.key_event().key_code() == refuse_key)) {
      return std::unexpected(InputError::platform("refused"));
    }
    return {};
  }
  void set_display_size(std::uint64_t, std::uint64_t) override {}
  bool refuse_all = false;
  std::uint32_t refuse_key = 0;

private:
  std::vector<InputEvent>* log_;
};

struct Fixture {
  std::vector<InputEvent> log;
  ScriptedBackend* backend = new ScriptedBackend(&log);
  InputInjector injector{std::unique_ptr<InputBackend>(backend)};
};

TEST(InputInjector, ReleasesKeysBeforeModifiersAndButtonsAtTheLastPosition) {
  Fixture f;
  ASSERT_TRUE(inject_event(f.injector, key(0xE0, 1)));             // Left Ctrl
  ASSERT_TRUE(inject_event(f.injector, key(0x06, 1, 1, "c")));      // C
  ASSERT_TRUE(inject_event(f.injector, key(0xE1, 1)));             // Left Shift
  ASSERT_TRUE(inject_event(f.injector, key(0x41, 1, 0)));          // virtual key A
  ASSERT_TRUE(inject_event(f.injector, key(0x06, 1, 1, "c")));      // C again: held once
  ASSERT_TRUE(inject_event(f.injector, button(0, 1, 0.1f, 0.1f)));
  ASSERT_TRUE(inject_event(f.injector, button(1, 1, 0.2f, 0.2f)));
  ASSERT_TRUE(inject_event(f.injector, move(0.7f, 0.8f)));
  EXPECT_EQ(f.injector.held_keys().size(), 4u);
  EXPECT_EQ(f.injector.held_buttons().size(), 2u);
  f.log.clear();

  release_all_held(f.injector);
  ASSERT_EQ(f.log.size(), 6u);
  // Other keys in the order pressed (the repeated C moved to the end of its
  // group), then the modifiers in the order pressed.
  const std::vector<std::pair<std::uint32_t, int>> order = {{0x41, 0}, {0x06, 1}, {0xE0, 1}, {0xE1, 1}};
  for (size_t i = 0; i < order.size(); ++i) {
    const auto& k = f.log[i].key_event();
    EXPECT_EQ(k.key_code(), order[i].first) << i;
    EXPECT_EQ(k.code_type(), order[i].second) << i;
    EXPECT_EQ(k.state(), 0);
    EXPECT_FALSE(k.ctrl());
    EXPECT_EQ(f.log[i].timestamp(), 0u);
  }
  EXPECT_EQ(f.log[1].key_event().text(), "c");
  for (size_t i = 4; i < 6; ++i) {
    const auto& b = f.log[i].mouse_button_event();
    EXPECT_EQ(b.button(), static_cast<int>(i - 4));
    EXPECT_EQ(b.state(), 0);
    EXPECT_FLOAT_EQ(b.x(), 0.7f);
    EXPECT_FLOAT_EQ(b.y(), 0.8f);
  }
  EXPECT_TRUE(f.injector.held_keys().empty());
  EXPECT_TRUE(f.injector.held_buttons().empty());
  f.log.clear();
  release_all_held(f.injector);
  EXPECT_TRUE(f.log.empty());
}

TEST(InputInjector, ReleasesAndFailedInjectionsUpdateTheListsCorrectly) {
  Fixture f;
  ASSERT_TRUE(inject_event(f.injector, key(0x04, 1)));
  ASSERT_TRUE(inject_event(f.injector, key(0x04, 1, 0)));  // same code, other type: held separately
  ASSERT_TRUE(inject_event(f.injector, key(0x04, 2)));     // state 2 releases
  ASSERT_EQ(f.injector.held_keys().size(), 1u);
  EXPECT_EQ(f.injector.held_keys()[0].code_type(), 0);

  f.backend->refuse_all = true;
  EXPECT_FALSE(inject_event(f.injector, key(0x05, 1)));         // press that failed: not held
  EXPECT_FALSE(inject_event(f.injector, key(0x04, 0, 0)));      // release that failed: still held
  EXPECT_FALSE(inject_event(f.injector, button(2, 1, 0.f, 0.f)));
  EXPECT_EQ(f.injector.held_keys().size(), 1u);
  EXPECT_TRUE(f.injector.held_buttons().empty());
  f.backend->refuse_all = false;

  ASSERT_TRUE(inject_event(f.injector, button(0, 1, 0.3f, 0.4f)));
  ASSERT_TRUE(inject_event(f.injector, button(0, 1, 0.5f, 0.6f)));  // pressed twice: held once, new place
  ASSERT_EQ(f.injector.held_buttons().size(), 1u);
  EXPECT_FLOAT_EQ(f.injector.held_buttons()[0].x, 0.5f);
  ASSERT_TRUE(inject_event(f.injector, button(0, 0, 0.5f, 0.6f)));
  EXPECT_TRUE(f.injector.held_buttons().empty());
}

TEST(InputInjector, FailedReleaseDoesNotStopTheOthers) {
  Fixture f;
  ASSERT_TRUE(inject_event(f.injector, key(0x04, 1)));
  ASSERT_TRUE(inject_event(f.injector, key(0x05, 1)));
  ASSERT_TRUE(inject_event(f.injector, button(1, 1, 0.f, 0.f)));
  f.backend->refuse_key = 0x04;
  f.log.clear();
  release_all_held(f.injector);
  ASSERT_EQ(f.log.size(), 3u);
  EXPECT_EQ(f.log[1].key_event().key_code(), 0x05u);
  EXPECT_TRUE(f.log[2].has_mouse_button_event());
  EXPECT_TRUE(f.injector.held_keys().empty());
}

TEST(InputInjector, DroppingTheInjectorReleasesWhatIsHeld) {
  std::vector<InputEvent> log;
  {
    InputInjector injector(std::make_unique<ScriptedBackend>(&log));
    ASSERT_TRUE(inject_event(injector, key(0xE2, 1)));
    ASSERT_TRUE(inject_event(injector, button(0, 1, 0.f, 0.f)));
  }
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[2].key_event().key_code(), 0xE2u);
  EXPECT_EQ(log[2].key_event().state(), 0);
  EXPECT_EQ(log[3].mouse_button_event().state(), 0);
}

TEST(RecordingInputBackend, KeepsEveryEventAndTheDisplaySize) {
  auto recording = std::make_unique<RecordingInputBackend>();
  auto* backend = recording.get();
  InputInjector injector(std::move(recording));
  set_display_size(injector, 1920, 1080);
  ASSERT_TRUE(inject_event(injector, InputEvent{}));
  ASSERT_TRUE(inject_event(injector, move(0.5f, 0.5f)));
  ASSERT_TRUE(inject_event(injector, key(0x87, 1)));  // unsupported by SendInput, still recorded
  ASSERT_EQ(backend->events().size(), 3u);
  EXPECT_EQ(backend->events()[0].event_case(), InputEvent::EVENT_NOT_SET);
  EXPECT_EQ(backend->width(), 1920u);
  EXPECT_EQ(backend->height(), 1080u);
}

}  // namespace
}  // namespace telvo::input
