/*
 * Names threads, and starts new ones that set their own name before running their body.
 */
#include "common/thread_name.h"

#include <pthread.h>

#include <system_error>

namespace telvo::common {

void set_current_thread_name(const std::string& name) {
  // Linux refuses a longer name outright, so without the cut the thread would keep its old one.
  std::string cut = name.substr(0, 15);
  pthread_setname_np(pthread_self(), cut.c_str());
}

Result<std::thread> spawn_named(const std::string& name, std::function<void()> body) {
  try {
    return std::thread([name, body = std::move(body)] {
      set_current_thread_name(name);
      body();
    });
  } catch (const std::system_error& e) {
    return fail("Cannot start the thread " + name, Error(e.what()));
  }
}

}  // namespace telvo::common
