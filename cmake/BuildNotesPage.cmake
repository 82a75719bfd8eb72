# Builds the web notes editor page into OUT (run with cmake -P):
#   SOURCE  the page's folder (package.json, package-lock.json, src/, index.html, editor.css)
#   WORK    a folder of the build where its npm packages are installed
#   OUT     the folder the program loads the page from
#   NPM, NODE  the npm and node programs (may be empty when not installed)
#
# The packages come only from the lock file (npm ci, no install scripts),
# refetched only when the lock changes; the bundle is rebuilt when a source
# is newer than it. When the packages cannot be had (no npm, no registry),
# one line says so, the page is left out, and the program uses its native
# notes editor instead. Never fails the build for that.

include("${CMAKE_CURRENT_LIST_DIR}/NpmInstall.cmake")

set(stamp "${WORK}/node_modules/.vd-lock-stamp")
set(bundle "${OUT}/editor.js")
set(unavailable "${OUT}.unavailable")

function(leave_out why)
  message(STATUS "notes page: ${why}; the program uses its native notes editor")
  file(REMOVE "${OUT}/index.html" "${bundle}")
  file(WRITE "${unavailable}" "${why}\n")
endfunction()

if(NOT NODE)
  leave_out("node is not installed")
  return()
endif()
vd_npm_ci("${SOURCE}" "${WORK}" "${NPM}" FALSE problem)
if(problem)
  leave_out("its npm packages could not be installed (${problem})")
  return()
endif()

file(GLOB sources "${SOURCE}/src/*.js")
set(rebuild TRUE)
if(EXISTS "${bundle}")
  set(rebuild FALSE)
  foreach(source IN LISTS sources ITEMS "${stamp}")
    if("${source}" IS_NEWER_THAN "${bundle}")
      set(rebuild TRUE)
    endif()
  endforeach()
endif()

file(MAKE_DIRECTORY "${OUT}")
if(rebuild)
  # The page runs in the web engine's Chromium; esbuild finds the packages
  # in WORK through NODE_PATH.
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env "NODE_PATH=${WORK}/node_modules"
            "${NODE}" "${WORK}/node_modules/esbuild/bin/esbuild" "${SOURCE}/src/main.js" --bundle --format=iife
            --target=chrome100 --minify --legal-comments=none --log-level=warning "--outfile=${bundle}"
    RESULT_VARIABLE esbuild_result)
  if(NOT esbuild_result EQUAL 0)
    file(REMOVE "${bundle}")
    message(FATAL_ERROR "notes page: the bundle did not build")
  endif()
endif()
foreach(file index.html editor.css)
  configure_file("${SOURCE}/${file}" "${OUT}/${file}" COPYONLY)
endforeach()
file(REMOVE "${unavailable}")
