# Cross build only: bin/probe.exe and tests/<suite>.exe for every tests/platform/win_*_test.cpp.

add_executable(probe ${CMAKE_CURRENT_LIST_DIR}/probe.cpp ${CMAKE_CURRENT_LIST_DIR}/import_patch.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gl_log_imports.cpp ${CMAKE_CURRENT_LIST_DIR}/gl_call_log.cpp)
target_link_libraries(probe PRIVATE vis_contract)

# GoogleTest from the sources that Debian's libgtest-dev ships, compiled by the cross compiler
# without our warning flags (they are not our sources).
set(VIS_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources to cross-build")
if(NOT EXISTS ${VIS_GTEST_SOURCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "No GoogleTest sources in ${VIS_GTEST_SOURCE_DIR}: install libgtest-dev")
endif()
get_directory_property(ourOptions COMPILE_OPTIONS)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${VIS_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "${ourOptions}")

set(layerTestDir ${CMAKE_SOURCE_DIR}/tests/platform)
include(${CMAKE_SOURCE_DIR}/tests/platform/suite_names.cmake)
file(GLOB layerSuites CONFIGURE_DEPENDS ${layerTestDir}/win_*_test.cpp)
foreach(suite ${layerSuites})
    vis_platform_suite_name(${suite} name)
    add_executable(platform_${name} ${suite})
    target_link_libraries(platform_${name} PRIVATE gtest gtest_main gmock user32 gdi32 kernel32
        opengl32)
    set_target_properties(platform_${name} PROPERTIES
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
endforeach()
if(layerSuites)
    add_subdirectory(${layerTestDir}/fixture ${CMAKE_BINARY_DIR}/tests/platform/fixture)
    if(TARGET platform_fixture)
        foreach(suite ${layerSuites})
            vis_platform_suite_name(${suite} name)
            add_dependencies(platform_${name} platform_fixture)
            target_compile_definitions(platform_${name} PRIVATE
                FIXTURE_LIBRARY="$<TARGET_FILE_NAME:platform_fixture>")
        endforeach()
        # The suites load the fixture by its bare name, from beside themselves.
        set_target_properties(platform_fixture PROPERTIES
            RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests
            LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    endif()
endif()
