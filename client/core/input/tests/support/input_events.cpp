#include "input/tests/support/input_events.h"

namespace telvo::input::test_events {

InputEvent move(float x, float y) {
  InputEvent e;
  e.mutable_mouse_move_event()->set_x(x);
  e.mutable_mouse_move_event()->set_y(y);
  return e;
}

InputEvent button(int b, int state, float x, float y) {
  InputEvent e;
  auto* m = e.mutable_mouse_button_event();
  m->set_button(b);
  m->set_state(state);
  m->set_x(x);
  m->set_y(y);
  return e;
}

InputEvent scroll(int dx, int dy, bool precise) {
  InputEvent e;
  auto* s = e.mutable_mouse_scroll_event();
  s->set_delta_x(dx);
  s->set_delta_y(dy);
  s->set_precise(precise);
  return e;
}

InputEvent key(std::uint32_t code, int state, int code_type) {
  InputEvent e;
  auto* k = e.mutable_key_event();
  k->set_key_code(code);
  k->set_state(state);
  k->set_code_type(code_type);
  return e;
}

}  // namespace telvo::input::test_events
