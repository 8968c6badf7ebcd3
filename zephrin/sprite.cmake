# The sprite: the TGA decoder (pure core and the resource wrapper) and the texture build.
find_package(OpenGL REQUIRED COMPONENTS OpenGL)

add_library(zephrin_tga STATIC
    ${CMAKE_CURRENT_LIST_DIR}/tga_decoder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tga_resource.cpp)
target_include_directories(zephrin_tga PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(zephrin_tga PUBLIC vis_contract)

add_library(zephrin_sprite_texture STATIC ${CMAKE_CURRENT_LIST_DIR}/sprite_texture.cpp)
target_include_directories(zephrin_sprite_texture PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(zephrin_sprite_texture PUBLIC zephrin_tga OpenGL::GL)
