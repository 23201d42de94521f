# kolv_library(<name> [SOURCES ...] [DEPS ...])
# A package library. Without sources it is header-only (INTERFACE).
function(kolv_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  if(A_SOURCES)
    add_library(${name} STATIC ${A_SOURCES})
    if(TARGET kolv_fuzz_pch)
      target_precompile_headers(${name} REUSE_FROM kolv_fuzz_pch)
    endif()
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${A_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${A_DEPS})
  endif()
endfunction()

# kolv_test(<name> SOURCES ... [DEPS ...] [DEFINITIONS ...] [TOOLS ...] [UNIT <unit>] [RUNS_KOLV])
# GoogleTest sources beside a package. The tests of one top folder (platform,
# internal, scheme, cmd; tests/e2e) are linked into one executable, made by
# kolv_test_executables() once every folder is read: each executable parses
# GoogleTest and links once rather than once per package. Tests that name the
# same UNIT are compiled as one translation unit (file-local names must then
# differ across them); without UNIT a test is a unit of its own. RUNS_KOLV:
# the tests run the built tool, so linking them waits for it. TOOLS: targets
# the tests use at run time (built first, never linked in).
function(kolv_test name)
  if(NOT KOLV_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "RUNS_KOLV" "UNIT" "SOURCES;DEPS;DEFINITIONS;TOOLS" ${ARGN})
  file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  string(REPLACE "/" ";" parts "${rel}")
  list(GET parts 0 area)
  if(area STREQUAL "tests")
    list(GET parts 1 second)
    set(area "tests/${second}")
  endif()
  string(REPLACE "/" "_" exe "${area}")
  if(NOT area MATCHES "^tests/")
    set(exe "${exe}_tests")
  endif()
  if("${A_UNIT}" STREQUAL "")
    set(A_UNIT ${name})
  endif()
  set_property(GLOBAL APPEND PROPERTY KOLV_TEST_EXECUTABLES ${exe})
  set_property(GLOBAL PROPERTY KOLV_TEST_${exe}_DIR "${area}")
  foreach(src IN LISTS A_SOURCES)
    set_property(GLOBAL APPEND PROPERTY KOLV_TEST_${exe}_SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/${src}")
    set_property(GLOBAL APPEND PROPERTY KOLV_TEST_${exe}_UNITS "${A_UNIT}")
  endforeach()
  set_property(GLOBAL APPEND PROPERTY KOLV_TEST_${exe}_DEPS ${A_DEPS})
  set_property(GLOBAL APPEND PROPERTY KOLV_TEST_${exe}_DEFINITIONS ${A_DEFINITIONS})
  set_property(GLOBAL APPEND PROPERTY KOLV_TEST_${exe}_TOOLS ${A_TOOLS})
  if(A_RUNS_KOLV)
    set_property(GLOBAL PROPERTY KOLV_TEST_${exe}_RUNS_KOLV ON)
  endif()
endfunction()

# Makes the executables gathered by kolv_test; called once, after every
# folder. CTest gets its tests from cmake/TestSuites.cmake.
function(kolv_test_executables)
  if(NOT KOLV_TESTS)
    return()
  endif()
  get_property(exes GLOBAL PROPERTY KOLV_TEST_EXECUTABLES)
  list(REMOVE_DUPLICATES exes)
  foreach(exe IN LISTS exes)
    get_property(area GLOBAL PROPERTY KOLV_TEST_${exe}_DIR)
    get_property(sources GLOBAL PROPERTY KOLV_TEST_${exe}_SOURCES)
    get_property(units GLOBAL PROPERTY KOLV_TEST_${exe}_UNITS)
    get_property(deps GLOBAL PROPERTY KOLV_TEST_${exe}_DEPS)
    get_property(definitions GLOBAL PROPERTY KOLV_TEST_${exe}_DEFINITIONS)
    get_property(runs_kolv GLOBAL PROPERTY KOLV_TEST_${exe}_RUNS_KOLV)
    get_property(tools GLOBAL PROPERTY KOLV_TEST_${exe}_TOOLS)
    list(REMOVE_DUPLICATES deps)
    set(dir "${PROJECT_BINARY_DIR}/${area}")
    add_executable(${exe} ${sources})
    set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${dir}" UNITY_BUILD_MODE GROUP)
    foreach(src unit IN ZIP_LISTS sources units)
      set_source_files_properties("${src}" PROPERTIES UNITY_GROUP "${unit}")
    endforeach()
    target_link_libraries(${exe} PRIVATE ${deps} GTest::gmock GTest::gtest_main)
    if(tools)
      list(REMOVE_DUPLICATES tools)
      add_dependencies(${exe} ${tools})
    endif()
    # The tests' own code is compiled unoptimised (the code under test keeps
    # the build's flags): it runs little, and compiles a quarter faster.
    target_compile_options(${exe} PRIVATE -O0)
    target_compile_definitions(${exe} PRIVATE ${definitions}
      KOLV_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      KOLV_EXE="$<TARGET_FILE:kolv>")
    set(weight 1)
    if(runs_kolv)
      # Only the link waits for the tool; the sources compile beside it.
      set_property(TARGET ${exe} APPEND PROPERTY LINK_DEPENDS "$<TARGET_FILE:kolv>")
      # Each case of these runs the tool: CTest weighs them accordingly.
      set(weight 4)
    endif()
    # The suites are listed when CTest starts, again after each build of the
    # executable or change of the listing script.
    set(suites "${dir}/${exe}_suites.cmake")
    set(include "${dir}/${exe}_include.cmake")
    file(GENERATE OUTPUT "${include}" CONTENT
"if(NOT EXISTS [==[${suites}]==] OR [==[$<TARGET_FILE:${exe}>]==] IS_NEWER_THAN [==[${suites}]==]
   OR [==[${PROJECT_SOURCE_DIR}/cmake/TestSuites.cmake]==] IS_NEWER_THAN [==[${suites}]==])
  execute_process(COMMAND [==[${CMAKE_COMMAND}]==] -DEXE=$<TARGET_FILE:${exe}> -DOUT=${suites}
    -DDIR=${dir} -DWEIGHT=${weight} -P [==[${PROJECT_SOURCE_DIR}/cmake/TestSuites.cmake]==] RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    add_test([==[${exe}_listing]==] [==[${CMAKE_COMMAND}]==] -E false)
    return()
  endif()
endif()
include([==[${suites}]==])
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include}")
  endforeach()
endfunction()

# Unity builds: each target's sources are compiled as one translation unit,
# so the JSON, test-framework and standard templates that its files share are
# parsed and instantiated once per target rather than once per file (a whole
# target costs less than half of the same files in batches of eight). Names
# local to a file must therefore differ within its target. For quick
# rebuilds of a single file, configure with -DKOLV_UNITY_BUILD=OFF.
option(KOLV_UNITY_BUILD "Compile each target's sources as a single translation unit" ON)
set(KOLV_UNITY_BATCH_SIZE 0 CACHE STRING "Sources per unity translation unit (0: a whole target)")
if(KOLV_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${KOLV_UNITY_BATCH_SIZE})
endif()

# Every command pays the tool's start, and most of it is the dynamic loader.
# A fast-start build links the libraries that have static archives into the
# executable, the C++ runtime too, and packs its relative relocations (GNU
# ld; lld 14 leaves out the version the C library asks for), so the loader
# maps the C and maths libraries alone and applies a few hundred relocations
# rather than tens of thousands.
if(CMAKE_BUILD_TYPE STREQUAL "Release" AND NOT KOLV_SANITIZE)
  set(kolv_fast_start_default ON)
else()
  set(kolv_fast_start_default OFF)
endif()
option(KOLV_FAST_START "Static archives and packed relocations for a quicker start" ${kolv_fast_start_default})

if(KOLV_FAST_START)
  include(CheckLinkerFlag)
  set(CMAKE_REQUIRED_LINK_OPTIONS -fuse-ld=bfd)
  check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" KOLV_HAVE_RELR)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  add_link_options(-fuse-ld=bfd)
  if(KOLV_HAVE_RELR)
    add_link_options(-Wl,-z,pack-relative-relocs)
  endif()
  # The C++ runtime linked in: the loader otherwise relocates libstdc++ and
  # libgcc_s at every start, thousands of symbol lookups (a third of the
  # start). The tests' fake servers link cpp-httplib, which brings its own
  # copy; it stays apart from ours: no executable exports the runtime's
  # symbols.
  add_link_options(-static-libstdc++ -static-libgcc)
  # Not position-independent: a position-independent executable has every
  # pointer in its read-only data (vtables, type information, tables of
  # names) relocated at start, a hundred pages written before main.
  add_link_options(-no-pie)
  # Sections nothing refers to are left out: fewer pages to map and read.
  add_link_options(-Wl,--gc-sections)
  # Each library's static archive stands in for its shared one where the
  # system has it.
  function(kolv_prefer_archive target archive)
    find_library(KOLV_ARCHIVE_${archive} NAMES lib${archive}.a)
    if(NOT KOLV_ARCHIVE_${archive})
      return()
    endif()
    get_target_property(kind ${target} TYPE)
    if(kind STREQUAL "INTERFACE_LIBRARY")
      set_target_properties(${target} PROPERTIES INTERFACE_LINK_LIBRARIES "${KOLV_ARCHIVE_${archive}};Threads::Threads")
    else()
      set_target_properties(${target} PROPERTIES IMPORTED_LOCATION "${KOLV_ARCHIVE_${archive}}"
        IMPORTED_LOCATION_RELEASE "${KOLV_ARCHIVE_${archive}}"
        INTERFACE_LINK_LIBRARIES "Threads::Threads;${CMAKE_DL_LIBS}")
    endif()
  endfunction()
  kolv_prefer_archive(OpenSSL::Crypto crypto)
  kolv_prefer_archive(PkgConfig::RE2 re2)
  kolv_prefer_archive(PkgConfig::GUMBO gumbo)
  kolv_prefer_archive(ZLIB::ZLIB z)
else()
  # lld links the large sanitizer test executables several times faster.
  find_program(KOLV_LLD ld.lld)
  if(KOLV_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()
