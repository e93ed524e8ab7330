# Runs the layer check on a fixture tree and passes only when the check fails
# and names the expected violation.
execute_process(COMMAND ${CMAKE_COMMAND} -DCORVA_LAYERS_ROOT=${ROOT} -P ${CHECKER}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(result EQUAL 0)
  message(FATAL_ERROR "the layer check passed ${ROOT}, which breaks the table:\n${output}")
endif()
string(FIND "${output}" "${EXPECT}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the layer check failed without naming \"${EXPECT}\":\n${output}")
endif()
