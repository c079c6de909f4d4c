# vorsken_layer(NAME DIRS dir... DEPS target...)
# One static library from every .cpp below the given folders of src/.
function(vorsken_layer name)
  cmake_parse_arguments(L "" "" "DIRS;DEPS" ${ARGN})
  set(sources "")
  foreach(d ${L_DIRS})
    file(GLOB_RECURSE s CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${d}/*.cpp)
    list(APPEND sources ${s})
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${L_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${L_DEPS})
  endif()
endfunction()

# vorsken_unit_tests(PREFIX LABEL label DIR dir DEPS target...)
# One GoogleTest executable per *_test.cpp in a folder of tests/ (so one
# broken file never hides the others), each test labelled "unit" and with
# its layer. *_helpers.cpp files of the folder are linked into every one.
function(vorsken_unit_tests prefix)
  cmake_parse_arguments(T "" "LABEL;DIR" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${T_DIR}/*_test.cpp)
  file(GLOB helpers CONFIGURE_DEPENDS ${T_DIR}/*_helpers.cpp)
  foreach(src ${sources})
    get_filename_component(stem ${src} NAME_WE)
    set(name ${prefix}_${stem})
    add_executable(${name} ${src} ${helpers})
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${T_DIR})
    target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
    target_compile_definitions(${name} PRIVATE
      TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data"
      TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
    # Labels set through gtest_discover_tests lose all but the first list
    # entry, so they are applied after discovery instead.
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake
      "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"unit;${T_LABEL}\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  endforeach()
endfunction()
