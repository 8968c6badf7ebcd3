# vis_zephrin: the analyser, the scene and its frame (a static library the tests use too),
# and the plug-in: module records, window and rendering context.
find_package(OpenGL REQUIRED COMPONENTS OpenGL)

add_library(zephrin_scene STATIC
    ${CMAKE_CURRENT_LIST_DIR}/analyser.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scene.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scene_frame.cpp)
target_include_directories(zephrin_scene PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(zephrin_scene PUBLIC zephrin_actors zephrin_motion vis_contract
    OpenGL::GL OpenGL::GLU)
set_target_properties(zephrin_scene PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
target_compile_options(zephrin_scene PRIVATE -ffp-contract=off)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86)$" AND NOT EMSCRIPTEN)
    target_compile_options(zephrin_scene PRIVATE -msse2 -mfpmath=sse)
endif()

vis_add_plugin(vis_zephrin
    RC ${CMAKE_CURRENT_LIST_DIR}/resources/zephrin.rc
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/zephrin_modules.cpp
        ${CMAKE_CURRENT_LIST_DIR}/zephrin_window.cpp
    LIBS zephrin_scene zephrin_sprite_texture zephrin_tga OpenGL::GL OpenGL::GLU)
target_include_directories(vis_zephrin PRIVATE ${CMAKE_CURRENT_LIST_DIR})
if(NOT WIN32)
    # Only winampVisGetHeader leaves the library, whatever the static libraries export.
    target_link_options(vis_zephrin PRIVATE -Wl,--exclude-libs,ALL)
endif()
