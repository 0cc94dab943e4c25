# Runs a program RUNS times in a row, each in a fresh folder below WORK that it gets as its
# one argument, and fails unless every run ends with status 0 within TIMEOUT seconds (a run
# that hangs is a failure, not a wait without end).
# -DPROGRAM=... -DWORK=... -DRUNS=N -DTIMEOUT=S [-DEMULATOR=...]
foreach(run RANGE 1 ${RUNS})
  set(folder ${WORK}/run${run})
  file(REMOVE_RECURSE ${folder})
  file(MAKE_DIRECTORY ${folder})
  execute_process(
    COMMAND ${EMULATOR} ${PROGRAM} run${run}
    WORKING_DIRECTORY ${WORK}
    RESULT_VARIABLE status
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err
    TIMEOUT ${TIMEOUT})
  if(NOT "${status}" STREQUAL "0")
    message(FATAL_ERROR "run ${run} of ${RUNS}: status ${status}\n${out}\n${err}")
  endif()
  file(REMOVE_RECURSE ${folder})
endforeach()
message(STATUS "${RUNS} runs ended with status 0")
