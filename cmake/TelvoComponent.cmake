# telvo_component(NAME [DEPS lib...])
#
# One directory, one static library telvo_<NAME>. A component is either one
# module (its sources beside the CMakeLists.txt) or several, each in a folder
# of its own (client_cli/host/, connections/store/); sources are every *.cpp
# of the component folder or a module folder and their linux/ folders
# (main.cpp excluded; programs add it themselves). Tests come from each
# tests/ folder by file name:
#   tests/*_test.cpp       -> telvo_<NAME>_test        label unit
#   tests/*_x11_test.cpp   -> telvo_<NAME>_x11_test    label x11 (Xvfb fixture)
#   tests/*_e2e_test.cpp   -> telvo_<NAME>_e2e_test    label e2e (Xvfb fixture, built programs)
# Display and end-to-end tests share the fixture's displays (pointer,
# keyboard focus, clipboard), so they run one at a time; unit tests run
# beside them.
# Files under any tests/support/ are linked into every test program of the
# component. TELVO_TEST_DATA_DIR is the tests/data folder beside the test.
function(telvo_component name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/linux/*.cpp
    ${dir}/*/*.cpp ${dir}/*/linux/*.cpp)
  list(FILTER sources EXCLUDE REGEX "^${dir}/([^/]+/)?tests/")
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  set(target telvo_${name})
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/client/core)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/client/core)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()

  file(GLOB support CONFIGURE_DEPENDS ${dir}/tests/support/*.cpp ${dir}/*/tests/support/*.cpp)
  file(GLOB all_tests CONFIGURE_DEPENDS ${dir}/tests/*_test.cpp ${dir}/*/tests/*_test.cpp)
  foreach(test_file IN LISTS all_tests)
    get_filename_component(test_dir ${test_file} DIRECTORY)
    set_property(SOURCE ${test_file} APPEND PROPERTY COMPILE_DEFINITIONS
      TELVO_TEST_DATA_DIR="${test_dir}/data")
  endforeach()
  set(unit_tests ${all_tests})
  list(FILTER unit_tests EXCLUDE REGEX "_(x11|e2e)_test\\.cpp$")
  set(x11_tests ${all_tests})
  list(FILTER x11_tests INCLUDE REGEX "_x11_test\\.cpp$")
  set(e2e_tests ${all_tests})
  list(FILTER e2e_tests INCLUDE REGEX "_e2e_test\\.cpp$")

  foreach(kind unit x11 e2e)
    set(files ${${kind}_tests})
    if(NOT files)
      continue()
    endif()
    if(kind STREQUAL "unit")
      set(test_target ${target}_test)
    else()
      set(test_target ${target}_${kind}_test)
    endif()
    add_executable(${test_target} ${files} ${support})
    target_link_libraries(${test_target} PRIVATE ${target} ${ARG_TEST_DEPS} telvo_test_support telvo_test_main)
    target_compile_definitions(${test_target} PRIVATE
      TELVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    if(kind STREQUAL "unit")
      gtest_discover_tests(${test_target} DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS unit TIMEOUT 300)
    else()
      gtest_discover_tests(${test_target} DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS ${kind} TIMEOUT 300
                   FIXTURES_REQUIRED xvfb
                   RESOURCE_LOCK xvfb_displays
                   ENVIRONMENT "TELVO_XVFB_STATE=${PROJECT_BINARY_DIR}/xvfb.state")
      telvo_needs_programs(${test_target})
    endif()
  endforeach()
endfunction()

# End-to-end and display tests run the built programs: they find them through
# compile definitions and build after them.
function(telvo_needs_programs test_target)
  set_property(GLOBAL APPEND PROPERTY TELVO_PROGRAM_TESTS ${test_target})
endfunction()
