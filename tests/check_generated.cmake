# Compares a generated file with its committed copy and says how to bring the copy up to date.
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${BUILT} ${COMMITTED} RESULT_VARIABLE differs)
if(differs)
  message(FATAL_ERROR "${COMMITTED} is stale: the command table changed.\n"
                      "Regenerate it with: cmake --build build --target update_commands_ts")
endif()
