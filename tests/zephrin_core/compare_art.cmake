# Regenerates the sprite into WORK_DIR and compares it byte for byte with COMMITTED.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(COMMAND ${GENERATOR} ${WORK_DIR}/sprite.tga RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the generator failed: ${result}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK_DIR}/sprite.tga ${COMMITTED}
    RESULT_VARIABLE different)
if(different)
    message(FATAL_ERROR "${COMMITTED} differs from a fresh ${WORK_DIR}/sprite.tga")
endif()
