# Runs qep-server with and without arguments and checks the notice, the empty stdout and status 1.
set(expected "The in-memory development API has been retired. Configure DATABASE_URL and run: cmake --build build --target qep-api-server && build/bin/qep-api-server. PostgreSQL is required in development and production.\n")
foreach(args "" "--port;8080;extra")
  execute_process(COMMAND ${SERVER} ${args}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 1)
    message(FATAL_ERROR "status ${status} with arguments '${args}', expected 1")
  endif()
  if(NOT out STREQUAL "")
    message(FATAL_ERROR "unexpected standard output: '${out}'")
  endif()
  if(NOT err STREQUAL expected)
    message(FATAL_ERROR "unexpected notice: '${err}'")
  endif()
endforeach()

# With DATABASE_URL set and standard error going to a file: the file holds exactly the notice.
set(file "${CMAKE_CURRENT_BINARY_DIR}/qep-server-stderr.txt")
file(REMOVE "${file}")
execute_process(COMMAND ${CMAKE_COMMAND} -E env DATABASE_URL=postgres://x ${SERVER}
  RESULT_VARIABLE status ERROR_FILE "${file}")
file(READ "${file}" content)
file(REMOVE "${file}")
if(NOT status EQUAL 1 OR NOT content STREQUAL expected)
  message(FATAL_ERROR "stderr file: status ${status}, content '${content}'")
endif()
