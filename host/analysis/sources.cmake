# The analysis: what turns samples into spectrum frames. vishost and the web page's module build
# these same files; VISHOST_ANALYSIS_FLAGS keep both builds' arithmetic alike (no fused
# multiply-add, whatever the target offers).
set(VISHOST_ANALYSIS_DIR ${CMAKE_CURRENT_LIST_DIR})
set(VISHOST_ANALYSIS_SOURCES
    ${VISHOST_ANALYSIS_DIR}/spectrum.cpp
    ${VISHOST_ANALYSIS_DIR}/running_level.cpp
    ${VISHOST_ANALYSIS_DIR}/frame_clock.cpp
    ${VISHOST_ANALYSIS_DIR}/real_fft.cpp
    ${VISHOST_ANALYSIS_DIR}/portable_math.cpp
    ${VISHOST_ANALYSIS_DIR}/web_analysis.cpp
    ${VISHOST_ANALYSIS_DIR}/pffft/pffft.c)
# Where their headers are: host/ and the player contract's folder (the spectrum's sizes).
set(VISHOST_ANALYSIS_INCLUDES ${VISHOST_ANALYSIS_DIR}/.. ${VISHOST_ANALYSIS_DIR}/../../common)
set(VISHOST_ANALYSIS_FLAGS -ffp-contract=off)
# PFFFT's SSE code on WebAssembly SIMD, as on x86-64 (pffft.c refuses a web build without them).
set(VISHOST_PFFFT_WEB_FLAGS -msimd128 -msse)
# The C entry the page calls (web_analysis.h), as the linker names them.
set(VISHOST_ANALYSIS_EXPORTS
    _vishost_analysis_create _vishost_analysis_destroy _vishost_analysis_fft_size
    _vishost_analysis_frame _vishost_analysis_forget_before _vishost_analysis_frames
    _vishost_frame_count _malloc _free)
