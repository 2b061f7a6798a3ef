# Builds one direction probe: EXPECT=refused passes only when the compiler
# stops at HEADER for want of it, EXPECT=seen only when the probe compiles.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${TARGET}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(text "${out}${err}")
if(EXPECT STREQUAL "seen")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${HEADER} should be seen from ${TARGET}, but the build failed:\n${text}")
  endif()
  return()
endif()
string(FIND "${text}" "${HEADER}: No such file or directory" gcc_refusal)
string(FIND "${text}" "'${HEADER}' file not found" clang_refusal)
if(status EQUAL 0)
  message(FATAL_ERROR "${TARGET} compiled: ${HEADER} is seen against the direction")
elseif(gcc_refusal EQUAL -1 AND clang_refusal EQUAL -1)
  message(FATAL_ERROR "${TARGET} failed, but not for want of ${HEADER}:\n${text}")
endif()
