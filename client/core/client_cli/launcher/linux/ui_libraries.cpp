#include "client_cli/launcher/linux/ui_libraries.h"

#include <dlfcn.h>

#include <string>

namespace telvo::ui_libraries {

namespace {

inline constexpr const char* kLoadError = "Cannot load a user interface library";

// Opens `library` and fills each entry of `table` through `fill`, which
// returns the first name it could not find (or nullptr). The library stays
// loaded: the types it registers cannot be unloaded.
template <typename Table, typename Fill>
common::Result<Table> load(const char* library, Fill&& fill) {
  void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle) {
    const char* why = dlerror();
    return std::unexpected(common::Error::caused_by(kLoadError, why ? why : library));
  }
  Table table;
  if (const char* missing = fill(handle, table)) {
    return std::unexpected(
        common::Error::caused_by(kLoadError, std::string(library) + " has no function " + missing));
  }
  return table;
}

#define TELVO_UI_LIBRARY_LOOKUP(name)                                             \
  table.name = reinterpret_cast<decltype(table.name)>(dlsym(handle, #name));      \
  if (!table.name) return #name;

const char* fill_webkit(void* handle, WebKitCalls& table) {
  TELVO_WEBKIT_CALLS(TELVO_UI_LIBRARY_LOOKUP)
  return nullptr;
}

const char* fill_indicator(void* handle, IndicatorCalls& table) {
  TELVO_INDICATOR_CALLS(TELVO_UI_LIBRARY_LOOKUP)
  return nullptr;
}

#undef TELVO_UI_LIBRARY_LOOKUP

template <typename Table>
common::Result<const Table*> pointer_to(const common::Result<Table>& loaded) {
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

}  // namespace

common::Result<const WebKitCalls*> webkit() {
  static const common::Result<WebKitCalls> loaded = load<WebKitCalls>(kWebKitLibrary, fill_webkit);
  return pointer_to(loaded);
}

common::Result<const IndicatorCalls*> indicator() {
  static const common::Result<IndicatorCalls> loaded = load<IndicatorCalls>(kIndicatorLibrary, fill_indicator);
  return pointer_to(loaded);
}

}  // namespace telvo::ui_libraries
