#include "input/injector.h"
#include "input/linux/xtest_injector.h"

namespace telvo::input {

std::expected<std::unique_ptr<InputBackend>, InputError> platform_backend() {
  auto injector = XTestInjector::open();
  if (!injector) return std::unexpected(injector.error());
  return std::unique_ptr<InputBackend>(std::move(*injector));
}

}  // namespace telvo::input
