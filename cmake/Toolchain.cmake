# Compiler set-up shared by every target: warnings, ccache, sanitizers, linker.

find_program(VD_CCACHE ccache)
if(VD_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER "${VD_CCACHE}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${VD_CCACHE}")
endif()

add_compile_options(-Wall -Wextra)
# Configuration structs are filled by designated initialisers that name only
# the fields they change; the rest keep their defaults on purpose.
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-missing-field-initializers>)
# In a unity batch every source but the first counts as an included file,
# and GCC then warns about each class holding a type of its own file's
# anonymous namespace, which is correct code.
if(VD_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
endif()

# GCC collects its own garbage from the first 128 MB a unit allocates on;
# most of our units peak at 0.4 to 1.3 GB, so it collected over and over.
# Starting at 512 MB costs about a quarter more memory a job and saves 2 to
# 4% of the compiler's time across the build. 0 keeps GCC's default.
set(VD_COMPILER_GC_HEAP_MB 512 CACHE STRING "Heap (MB) before GCC first collects its garbage; 0 for GCC's default")
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND VD_COMPILER_GC_HEAP_MB GREATER 0)
  math(EXPR vd_gc_heap_kb "${VD_COMPILER_GC_HEAP_MB} * 1024")
  add_compile_options(--param=ggc-min-heapsize=${vd_gc_heap_kb})
endif()

# Release builds without debug info link much faster; RelWithDebInfo is there
# for profiling.
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  add_compile_options(-O2)
  # The app's windows, view models and services, whose cost is Qt's, take
  # VD_UI_OPTIMISATION (app/CMakeLists.txt); its rooms that carry audio or
  # pixels leave it out again (vd_keep_library_optimisation). Other build
  # types keep their own flags.
  set(VD_UI_OPTIMISATION -O1)
endif()

if(VD_SANITIZE)
  add_compile_options(-fsanitize=${VD_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${VD_SANITIZE})
endif()

# A module opened with dlopen must name every library it needs, which the
# linker checks. Clang keeps a sanitizer's runtime in the program, not in
# its modules, so with clang's sanitizers the module's calls into that
# runtime stay open until it is loaded, and the check is left out.
set(VD_MODULE_LINK_CHECK -Wl,--no-undefined)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND (VD_SANITIZE OR VD_FUZZ))
  set(VD_MODULE_LINK_CHECK "")
endif()

# Fuzzing: every library is instrumented for libFuzzer's coverage and
# checked by AddressSanitizer and UndefinedBehaviorSanitizer; undefined
# behaviour aborts, so the fuzzer keeps the input. Only the fuzz programs
# link libFuzzer itself (fuzz/CMakeLists.txt).
if(VD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VD_FUZZ needs clang (tools/fuzz.sh configures a clang build)")
  endif()
  # Line tables are all a sanitizer's report needs for its stack's files
  # and lines; full debug info made the fuzz build three times the size of
  # the regular one, and CI runs both on one disk.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer -gline-tables-only)
  add_link_options(-fsanitize=address,undefined)
  # Thin archives name their objects instead of holding copies: a whole
  # copy of every instrumented object was another 0.4 GB.
  foreach(lang C CXX)
    set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
    set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
  endforeach()
endif()

# gold or lld link libtorch- and Qt-heavy binaries far faster than bfd.
include(CheckCXXSourceCompiles)
find_program(VD_LLD ld.lld)
if(VD_LLD)
  add_link_options(-fuse-ld=lld)
else()
  find_program(VD_GOLD ld.gold)
  if(VD_GOLD)
    add_link_options(-fuse-ld=gold)
  endif()
endif()
