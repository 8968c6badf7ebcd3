# The layer in a page: the same window system, GDI, resources and profiles, with the services
# that meet the system in web/: the program as the one module, WGL over WebGL, profiles kept
# where they are named. A static library, linked into each plug-in's page program.
file(GLOB layer_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
list(REMOVE_ITEM layer_sources
    ${CMAKE_CURRENT_SOURCE_DIR}/src/kernel32_module.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/opengl32_egl.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/profile_place.cpp)
file(GLOB web_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/web/*.cpp)
add_library(vislayer STATIC ${layer_sources} ${web_sources})
target_include_directories(vislayer PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
# libc++ 14's vector has no constant constructor, so the layer's tables are set up before main
# instead of at compile time; nothing in a page calls the layer before main.
target_compile_definitions(vislayer PRIVATE VISLAYER_BUILDING constinit=)
# The desktop context's buffer names are unused over WebGL.
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/web/opengl32_webgl.cpp
    PROPERTIES COMPILE_OPTIONS -Wno-unused-private-field)
# Names and integer ids travel in the same pointer (MAKEINTRESOURCE): an id is below 0x10000, so
# no string may lie there. WebAssembly places static data from address 1024; it starts at 64 KiB
# here instead. The profile calls ask who called them (__builtin_return_address).
target_link_options(vislayer INTERFACE -sGLOBAL_BASE=65536 -sUSE_OFFSET_CONVERTER=1)

# What a page's program links besides: the page's side of the OpenGL contexts, over WebGL 2.
add_library(vislayer_webgl INTERFACE)
target_link_options(vislayer_webgl INTERFACE
    "SHELL:--js-library ${CMAKE_CURRENT_SOURCE_DIR}/web/opengl32_webgl.js"
    -sMAX_WEBGL_VERSION=2 -sMIN_WEBGL_VERSION=2)
set_property(TARGET vislayer_webgl APPEND PROPERTY INTERFACE_LINK_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/web/opengl32_webgl.js)

# The plug-ins' C runtime (rand, srand, time as on Windows), linked ahead of the browser's.
add_library(viscrt STATIC ${CMAKE_CURRENT_SOURCE_DIR}/crt/windows_crt.cpp)
target_link_libraries(viscrt PRIVATE vislayer)
