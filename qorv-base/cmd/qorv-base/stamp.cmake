# Writes the build stamp source from the revision git reports; leaves the file alone when the
# stamp did not change, so a build without a new commit recompiles nothing.
set(stamp "000000-0000000")
find_program(GIT git)
if(GIT)
  set(ENV{TZ} UTC)
  execute_process(COMMAND ${GIT} log -1 "--format=%H %cd" --date=format-local:%y%m%d
    WORKING_DIRECTORY ${SRC} OUTPUT_VARIABLE out RESULT_VARIABLE rc ERROR_QUIET
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(rc EQUAL 0 AND out MATCHES "^([0-9a-f]+) ([0-9][0-9][0-9][0-9][0-9][0-9])$")
    string(SUBSTRING "${CMAKE_MATCH_1}" 0 7 hash)
    set(stamp "${CMAKE_MATCH_2}-${hash}")
  endif()
endif()
set(QORV_STAMP ${stamp})
configure_file(${IN} ${OUT} @ONLY)
