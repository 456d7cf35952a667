# telvo_embed_text(TARGET FILE NAMESPACE FUNCTION)
#
# Compiles the bytes of FILE into TARGET as
#   std::string_view NAMESPACE::FUNCTION();
# (declare it where it is used). The source is generated when CMake runs and
# again whenever FILE changes.
function(telvo_embed_text target file namespace function)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  file(READ ${file} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){24})" "\\1\n" bytes "${bytes}")
  get_filename_component(name ${file} NAME)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded/${function}.cpp)
  file(CONFIGURE OUTPUT ${out} CONTENT
"// Generated from ${name}; edit that file instead.
#include <string_view>
namespace ${namespace} {
namespace {
const unsigned char kBytes[] = {
${bytes}
};
}  // namespace
std::string_view ${function}() {
  return std::string_view(reinterpret_cast<const char*>(kBytes), sizeof kBytes);
}
}  // namespace ${namespace}
")
  target_sources(${target} PRIVATE ${out})
endfunction()
