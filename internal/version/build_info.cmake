# Runs at build time: writes the build values, touching the file only when they
# change so a rebuild without a new commit compiles nothing.
execute_process(COMMAND git rev-parse HEAD
  WORKING_DIRECTORY "${SOURCE_DIR}"
  OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE rc ERROR_QUIET)
if(NOT rc EQUAL 0 OR NOT commit MATCHES "^[0-9a-f]+$")
  set(commit "0000000000000000000000000000000000000000")
endif()
set(content "// Generated at build time.\n#include \"internal/version/version.h\"\n\nnamespace internal::version {\nconst std::string Version = \"${VERSION}\";\nconst std::string Release = \"${RELEASE}\";\n[[gnu::used, gnu::retain]] const char BuildStamp[] = \"kolv-build: ${commit}-${RELEASE}\\n\";\nconst std::string Build(BuildStamp + kBuildStampPrefix.size(), sizeof BuildStamp - kBuildStampPrefix.size() - 2);\n}  // namespace internal::version\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
else()
  set(old "")
endif()
if(NOT old STREQUAL content)
  file(WRITE "${OUT}" "${content}")
endif()
