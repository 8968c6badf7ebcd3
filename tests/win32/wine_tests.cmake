# Native build only: the tests under Wine (label "wine"). wine.cross_build builds the mingw32
# preset, wine.prefix makes a private Wine prefix in this build tree; the others need both,
# run one at a time (one prefix, one Wine server) and skip (77) where Wine is missing.
find_package(PkgConfig REQUIRED)
pkg_check_modules(WINE_TEST_PNG REQUIRED IMPORTED_TARGET libpng)

set(crossDir ${CMAKE_SOURCE_DIR}/build-mingw32)
set(winePrefix ${CMAKE_BINARY_DIR}/wine/prefix)
set(wineSession ${CMAKE_CURRENT_SOURCE_DIR}/wine_session.sh ${winePrefix})

add_test(NAME wine.cross_build
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/cross_build.sh ${CMAKE_SOURCE_DIR})
add_test(NAME wine.prefix COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/wine_prefix.sh ${winePrefix})
set_tests_properties(wine.cross_build PROPERTIES FIXTURES_SETUP WineBuild)
set_tests_properties(wine.prefix PROPERTIES FIXTURES_SETUP WinePrefix)
set(wineTests wine.cross_build wine.prefix)

# Preloaded into vishost, it logs the OpenGL calls of the Linux plug-in as the probe logs the
# DLL's; it passes every call on to the libraries that are loaded already and links none.
find_package(OpenGL REQUIRED COMPONENTS OpenGL)
add_library(vis_gl_log_preload MODULE gl_log_preload.cpp gl_call_log.cpp)
target_include_directories(vis_gl_log_preload PRIVATE ${OPENGL_INCLUDE_DIR})
target_link_libraries(vis_gl_log_preload PRIVATE ${CMAKE_DL_LIBS})
set_target_properties(vis_gl_log_preload PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

add_executable(wine_probe_test wine_probe_test.cpp wine_run.cpp rgb_frames.cpp gl_call_log.cpp)
target_link_libraries(wine_probe_test PRIVATE
    GTest::gtest GTest::gtest_main vis_test_support PkgConfig::WINE_TEST_PNG)
add_dependencies(wine_probe_test vis_gl_log_preload)
target_compile_definitions(wine_probe_test PRIVATE
    VIS_GL_LOG_PRELOAD="$<TARGET_FILE:vis_gl_log_preload>"
    VIS_CROSS_DIR="${crossDir}"
    VIS_WINE_WORK_DIR="${CMAKE_BINARY_DIR}/wine/run"
    VIS_NATIVE_BIN_DIR="${VIS_BIN_DIR}"
    VIS_NATIVE_PLUGIN_DIR="${VIS_PLUGIN_DIR}")
set_target_properties(wine_probe_test PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
# The DLLs' export and import tables need no Wine; everything else runs under it.
set(noWine "Dlls/WineLibrary.*")
add_test(NAME wine.exports COMMAND wine_probe_test --gtest_filter=${noWine})
set_tests_properties(wine.exports PROPERTIES FIXTURES_REQUIRED WineBuild)
add_test(NAME wine.probe COMMAND ${wineSession} $<TARGET_FILE:wine_probe_test>
    --gtest_filter=-${noWine})
list(APPEND wineTests wine.exports wine.probe)

# The layer's suites that speak only Windows names, as the cross build made them.
include(${CMAKE_SOURCE_DIR}/tests/platform/suite_names.cmake)
file(GLOB layerSuites CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/platform/win_*_test.cpp)
foreach(suite ${layerSuites})
    vis_platform_suite_name(${suite} name)
    add_test(NAME wine.layer.${name}
        COMMAND ${wineSession} wine ${crossDir}/tests/platform_${name}.exe
        WORKING_DIRECTORY ${crossDir}/tests)
    list(APPEND wineTests wine.layer.${name})
endforeach()

set_tests_properties(${wineTests} PROPERTIES LABELS wine SKIP_RETURN_CODE 77 TIMEOUT 600)
list(REMOVE_ITEM wineTests wine.cross_build wine.prefix wine.exports)
set_tests_properties(${wineTests} PROPERTIES
    FIXTURES_REQUIRED "WineBuild;WinePrefix"
    RESOURCE_LOCK wine)
