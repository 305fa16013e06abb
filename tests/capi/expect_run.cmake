# Runs a program and checks its exit status, standard output and standard
# error, each exactly:
#   cmake -DSTATUS=N -DOUT_FILE=FILE -DERR=TEXT -P expect_run.cmake -- [EMULATOR] PROGRAM ARGS...
# FILE holds the whole standard output expected, TEXT the standard error
# without its last newline; an empty ERR expects nothing there.
cmake_minimum_required(VERSION 3.25)

set(command)
set(after_dashes FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(after_dashes)
    list(APPEND command "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(after_dashes TRUE)
  endif()
endforeach()

execute_process(COMMAND ${command} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(READ ${OUT_FILE} wanted_out)
if(ERR STREQUAL "")
  set(wanted_err "")
else()
  set(wanted_err "${ERR}\n")
endif()
if(NOT status STREQUAL STATUS OR NOT out STREQUAL wanted_out OR NOT err STREQUAL wanted_err)
  list(JOIN command " " command_text)
  message(FATAL_ERROR "${command_text}\ngave status ${status}, standard output:\n${out}\n"
                      "standard error:\n${err}\nwanted status ${STATUS}, standard output:\n"
                      "${wanted_out}\nstandard error:\n${wanted_err}")
endif()
