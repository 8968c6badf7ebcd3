# vis_add_plugin(<target> RC <resource script> SOURCES <sources...> LIBS <libraries...>)
#
# A plug-in library named exactly <target> (vis_orlavo.so here, vis_orlavo.dll on Windows) in
# the plug-in folder, exporting only winampVisGetHeader, with the resources of its script:
# compiled by windres on Windows, embedded by tools/rcembed elsewhere.
function(vis_add_plugin target)
    cmake_parse_arguments(ARG "" "RC" "SOURCES;LIBS" ${ARGN})
    if(EMSCRIPTEN)
        # A page links its plug-in into its program: a static library, nothing to export.
        add_library(${target} STATIC ${ARG_SOURCES})
        target_link_libraries(${target} PRIVATE vis_contract ${ARG_LIBS})
        target_link_libraries(${target} INTERFACE viscrt)
        if(ARG_RC)
            vis_add_resources(${target} ${ARG_RC})
        endif()
        return()
    endif()
    add_library(${target} MODULE ${ARG_SOURCES})
    set_target_properties(${target} PROPERTIES
        PREFIX ""
        LIBRARY_OUTPUT_DIRECTORY ${VIS_PLUGIN_DIR}
        RUNTIME_OUTPUT_DIRECTORY ${VIS_PLUGIN_DIR}
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
    target_link_libraries(${target} PRIVATE vis_contract ${ARG_LIBS})
    if(ARG_RC)
        vis_add_resources(${target} ${ARG_RC})
    endif()
    if(WIN32)
        # The runtimes are linked in; the only export is the one marked dllexport, under its
        # plain C name (cdecl carries no decoration). Release DLLs ship without symbols.
        target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++
            $<$<NOT:$<CONFIG:Debug>>:-s>)
    else()
        # No search path: the layer is always loaded before a plug-in (the host and the tests
        # link it, and plug-ins come through its LoadLibraryA), so the plug-in's libvislayer.so
        # is that one; everything else comes from the system, never from a folder of ours.
        set_target_properties(${target} PROPERTIES
            SKIP_BUILD_RPATH ON
            INSTALL_RPATH "")
        # Unloading must really unload: no STB_GNU_UNIQUE symbols pinning the library.
        if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
            target_compile_options(${target} PRIVATE -fno-gnu-unique)
        endif()
        target_link_options(${target} PRIVATE -Wl,--no-undefined)
        # rand, srand and time as the Windows C runtime has them (platform/crt): the same seed
        # draws the same numbers as the DLL. Ahead of glibc, so these references bind there.
        target_link_libraries(${target} PRIVATE viscrt)
    endif()
endfunction()

# vis_add_resources(<target> <resource script>): the script's resources in <target>.
function(vis_add_resources target script)
    get_filename_component(script ${script} ABSOLUTE)
    if(WIN32)
        target_sources(${target} PRIVATE ${script})
    else()
        # rcembed lists the files the script names in a dependency file, so that editing any
        # of them, wherever it lies, embeds again.
        set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.cpp)
        set(embedder rcembed)
        if(EMSCRIPTEN)
            set(embedder ${VIS_RCEMBED})
        endif()
        add_custom_command(OUTPUT ${out}
            COMMAND ${embedder} ${script} ${out} ${out}.d
            DEPENDS ${embedder} ${script}
            DEPFILE ${out}.d
            COMMENT "Embedding the resources of ${script}"
            VERBATIM)
        target_sources(${target} PRIVATE ${out})
        target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/platform/include)
    endif()
endfunction()
