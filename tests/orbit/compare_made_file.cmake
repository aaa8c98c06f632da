# Runs TOOL on DEFINITIONS into OUTPUT and fails unless OUTPUT equals EXPECTED.
execute_process(COMMAND ${TOOL} ${DEFINITIONS} ${OUTPUT} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${TOOL} failed: ${result}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT} ${EXPECTED}
                RESULT_VARIABLE differs)
if(NOT differs EQUAL 0)
  message(FATAL_ERROR "${EXPECTED} is not what ${TOOL} makes of ${DEFINITIONS}")
endif()
