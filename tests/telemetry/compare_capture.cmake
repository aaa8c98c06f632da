# Regenerates the sample capture into the build tree and compares it byte for
# byte with the committed examples/sample.cap.
execute_process(COMMAND "${GENERATOR}" "${GENERATED}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${GENERATOR} failed: ${result}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${GENERATED}" "${COMMITTED}"
                RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "${GENERATED} differs from ${COMMITTED}: run zavor-make-capture "
                      "examples/sample.cap and commit the result")
endif()
