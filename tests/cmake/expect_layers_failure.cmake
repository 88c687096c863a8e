# Runs the layers check on ROOT and passes only when it fails naming EXPECTED.
# Usage: cmake -DCHECK=<script> -DROOT=<tree> -DEXPECTED=<text> -P expect_layers_failure.cmake
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${ROOT} -P ${CHECK}
                RESULT_VARIABLE result ERROR_VARIABLE output)
if(result EQUAL 0)
    message(FATAL_ERROR "The layers check passed on ${ROOT}")
endif()
string(FIND "${output}" "${EXPECTED}" at)
if(at EQUAL -1)
    message(FATAL_ERROR "The layers check failed without naming '${EXPECTED}':\n${output}")
endif()
