# Compiles a file holding one #include with the include directories a module's own
# sources get, and checks that it builds (EXPECT=builds) or that the header is not
# found (EXPECT=missing).
foreach(dir ${INCLUDES})
  list(APPEND flags "-I${dir}")
endforeach()
file(MAKE_DIRECTORY ${WORK})
set(probe ${WORK}/probe.cpp)
file(WRITE ${probe} "#include \"${HEADER}\"\n")
execute_process(COMMAND ${COMPILER} -std=c++20 -fsyntax-only ${flags} ${probe}
                RESULT_VARIABLE result ERROR_VARIABLE errors)
if(EXPECT STREQUAL "builds" AND NOT result EQUAL 0)
  message(FATAL_ERROR "${HEADER} should build here:\n${errors}")
elseif(EXPECT STREQUAL "missing" AND (result EQUAL 0 OR NOT errors MATCHES "No such file"))
  message(FATAL_ERROR "${HEADER} should not be visible here:\n${errors}")
endif()
