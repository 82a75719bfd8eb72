# npm packages from a lock file, installed into a folder of the build.
#
# Included: vd_npm_ci(SOURCE WORK NPM OMIT_OPTIONAL RESULT) installs the
# packages of SOURCE's package.json and package-lock.json into WORK with
# `npm ci` (no install scripts, the local cache first), again only when the
# lock changes, and sets RESULT to "" or to the first line of npm's failure.
#
# Run with cmake -P (SOURCE, WORK, NPM, OMIT_OPTIONAL defined): the same,
# saying in one line when the packages could not be had; never fails.

function(vd_npm_ci source work npm omit_optional result)
  set(lock "${source}/package-lock.json")
  set(stamp "${work}/node_modules/.vd-lock-stamp")
  file(SHA256 "${lock}" lock_hash)
  if(EXISTS "${stamp}")
    file(READ "${stamp}" stamped)
    if(stamped STREQUAL lock_hash)
      set(${result} "" PARENT_SCOPE)
      return()
    endif()
  endif()
  if(NOT npm)
    set(${result} "npm is not installed" PARENT_SCOPE)
    return()
  endif()
  file(MAKE_DIRECTORY "${work}")
  configure_file("${source}/package.json" "${work}/package.json" COPYONLY)
  configure_file("${lock}" "${work}/package-lock.json" COPYONLY)
  set(omit)
  if(omit_optional)
    set(omit --omit=optional)
  endif()
  execute_process(
    COMMAND "${npm}" ci --ignore-scripts --no-audit --no-fund --prefer-offline --fetch-retries=1
            --fetch-timeout=30000 --loglevel=error ${omit}
    WORKING_DIRECTORY "${work}"
    RESULT_VARIABLE npm_result
    OUTPUT_VARIABLE npm_output
    ERROR_VARIABLE npm_output)
  if(NOT npm_result EQUAL 0)
    string(STRIP "${npm_output}" npm_output)
    string(REGEX REPLACE "\n.*" "" first_line "${npm_output}")
    set(${result} "npm ci failed: ${first_line}" PARENT_SCOPE)
    return()
  endif()
  file(WRITE "${stamp}" "${lock_hash}")
  set(${result} "" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  vd_npm_ci("${SOURCE}" "${WORK}" "${NPM}" "${OMIT_OPTIONAL}" problem)
  if(problem)
    message(STATUS "npm packages of ${SOURCE} could not be installed (${problem}); the tests that need them say so")
    file(WRITE "${WORK}.unavailable" "${problem}\n")
  else()
    file(REMOVE "${WORK}.unavailable")
  endif()
endif()
