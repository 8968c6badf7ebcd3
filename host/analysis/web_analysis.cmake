# The analysis as a WebAssembly module for the page, when Emscripten is installed: the sources of
# sources.cmake compiled by emcc / em++ into ${CMAKE_BINARY_DIR}/web/vishost_analysis.js and
# .wasm. The .js defines createVishostAnalysis(options), a promise of the module whose
# _vishost_* functions are those of web_analysis.h.
find_program(VIS_EMCC emcc)
find_program(VIS_EMXX em++)
if(NOT VIS_EMCC OR NOT VIS_EMXX)
    message(STATUS "No Emscripten: the web analysis is not built")
    return()
endif()

set(web_dir ${CMAKE_BINARY_DIR}/web)
set(VIS_WEB_ANALYSIS_JS ${web_dir}/vishost_analysis.js)
set(VIS_WEB_ANALYSIS_WASM ${web_dir}/vishost_analysis.wasm)
# Debian's Emscripten finds its JavaScript parser (acorn) among Debian's Node modules only.
set(em_env ${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs)
set(em_flags -O2 ${VISHOST_ANALYSIS_FLAGS} -Wall -Wextra)
if(VIS_WERROR)
    list(APPEND em_flags -Werror)
endif()
foreach(dir ${VISHOST_ANALYSIS_INCLUDES})
    list(APPEND em_flags -I${dir})
endforeach()

set(web_objects)
foreach(source ${VISHOST_ANALYSIS_SOURCES})
    get_filename_component(name ${source} NAME)
    set(object ${web_dir}/objects/${name}.o)
    if(source MATCHES "\\.c$")
        set(compile ${VIS_EMCC} -std=gnu11 -w ${VISHOST_PFFFT_WEB_FLAGS})
    else()
        set(compile ${VIS_EMXX} -std=c++20)
    endif()
    add_custom_command(OUTPUT ${object}
        COMMAND ${em_env} ${compile} ${em_flags} -MD -MF ${object}.d -c ${source} -o ${object}
        DEPENDS ${source}
        DEPFILE ${object}.d
        COMMENT "Compiling ${name} for the web"
        VERBATIM)
    list(APPEND web_objects ${object})
endforeach()

list(JOIN VISHOST_ANALYSIS_EXPORTS "," exports)
add_custom_command(OUTPUT ${VIS_WEB_ANALYSIS_JS} ${VIS_WEB_ANALYSIS_WASM}
    COMMAND ${em_env} ${VIS_EMXX} -O2 ${web_objects} -o ${VIS_WEB_ANALYSIS_JS}
        -sMODULARIZE=1 -sEXPORT_NAME=createVishostAnalysis -sEXPORTED_FUNCTIONS=${exports}
        -sALLOW_MEMORY_GROWTH=1 -sFILESYSTEM=0 -sENVIRONMENT=web,worker,node
    DEPENDS ${web_objects}
    COMMENT "Linking the web analysis"
    VERBATIM)
add_custom_target(web_analysis ALL DEPENDS ${VIS_WEB_ANALYSIS_JS})
