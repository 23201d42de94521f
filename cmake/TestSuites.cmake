# Run by CTest before the tests (see kolv_test): lists the suites of one
# GoogleTest executable and writes CTest tests into OUT, each running a few
# suites in one process. Each process pays the sanitizer runtime's start and
# its leak check at exit (a fifth of a second for the larger executables
# here), so small suites share one; a suite whose cases cost 32 or more runs
# alone. A test is named by its suites joined with ":" (so `ctest -R
# Suite` finds it); a failing case fails its test, and the output names it.
#
#   cmake -DEXE=<test executable> -DOUT=<file> -DDIR=<working directory>
#         -DWEIGHT=<cost of a case> -P TestSuites.cmake
execute_process(COMMAND "${EXE}" --gtest_list_tests
  WORKING_DIRECTORY "${DIR}" OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${rc}):\n${listing}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
# CTest starts the costliest tests first, so the long ones do not all end up
# at the tail of a run. The cost is the number of cases times WEIGHT, which
# is higher for the end-to-end suites, each of whose cases runs the tool.
set(weight ${WEIGHT})
set(group 32)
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
function(kolv_emit names filter cost)
  string(JOIN ":" name ${names})
  string(APPEND script
    "add_test([==[${name}]==] [==[${EXE}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${DIR}]==]"
    " ENVIRONMENT KOLV_DISABLE_AUTOUPDATE=true COST ${cost})\n")
  set(script "${script}" PARENT_SCOPE)
endfunction()
set(names "")
set(filter "")
set(cost 0)
foreach(suite IN LISTS suites)
  if(cases_${suite} GREATER_EQUAL group)
    kolv_emit("${suite}" "${suite}.*" ${cases_${suite}})
    continue()
  endif()
  list(APPEND names "${suite}")
  if(NOT filter STREQUAL "")
    string(APPEND filter ":")
  endif()
  string(APPEND filter "${suite}.*")
  math(EXPR cost "${cost} + ${cases_${suite}}")
  if(cost GREATER_EQUAL group)
    kolv_emit("${names}" "${filter}" ${cost})
    set(names "")
    set(filter "")
    set(cost 0)
  endif()
endforeach()
list(LENGTH names left)
if(left GREATER 0)
  kolv_emit("${names}" "${filter}" ${cost})
endif()
file(WRITE "${OUT}" "${script}")
