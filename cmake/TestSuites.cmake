# Run by CTest before the tests (see kolv_test): lists the suites of one
# GoogleTest executable and writes one CTest test per suite into OUT. Each
# test process pays the sanitizer runtime's start and its leak check at exit
# (about a tenth of a second here); a process per suite rather than per case
# pays it a third as often. A failing case fails its suite, and the suite's
# output names the case.
#
#   cmake -DEXE=<test executable> -DOUT=<file> -DDIR=<working directory> -P TestSuites.cmake
execute_process(COMMAND "${EXE}" --gtest_list_tests
  WORKING_DIRECTORY "${DIR}" OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${rc}):\n${listing}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
# CTest starts the costliest tests first, so the long suites do not all end
# up at the tail of a run. The cost is the number of cases, four times that
# for the end-to-end suites, each of whose cases runs the tool.
set(weight 1)
if(EXE MATCHES "/tests/")
  set(weight 4)
endif()
set(suites "")
foreach(line IN LISTS lines)
  # Suite lines start in the first column and end with "."; a parameterised
  # suite's line carries a comment after it. Case lines are indented.
  if(line MATCHES "^([^ #][^ ]*)\\.( |$)")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(cases_${suite} 0)
  elseif(line MATCHES "^  [^ ]" AND DEFINED suite)
    math(EXPR cases_${suite} "${cases_${suite}} + ${weight}")
  endif()
endforeach()
set(script "")
foreach(suite IN LISTS suites)
  string(APPEND script
    "add_test([==[${suite}]==] [==[${EXE}]==] [==[--gtest_filter=${suite}.*]==])\n"
    "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${DIR}]==]"
    " ENVIRONMENT KOLV_DISABLE_AUTOUPDATE=true COST ${cases_${suite}})\n")
endforeach()
file(WRITE "${OUT}" "${script}")
