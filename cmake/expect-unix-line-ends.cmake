# Runs a program and fails when its standard output holds a carriage return:
# reports must end their lines with "\n" alone on every platform. CTest and
# execute_process's output variables cannot tell, since both fold "\r\n" into
# "\n"; the output goes to a file and is read back as bytes.
#
#   cmake -DCOMMAND=<emulator;program;arguments> -DOUTPUT=<file> -P expect-unix-line-ends.cmake

execute_process(COMMAND ${COMMAND} OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE status)
file(READ ${OUTPUT} text)
message(STATUS "${text}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "exit status ${status}")
endif()
file(READ ${OUTPUT} bytes HEX)
string(REGEX MATCH "^(..)*0d" carriage_return "${bytes}")
if(carriage_return)
  message(FATAL_ERROR "standard output holds \"\\r\"")
endif()
