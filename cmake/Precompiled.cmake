# Precompiled headers: the third-party and standard headers that nearly every translation
# unit includes are parsed once per build instead of once per file. Two headers are built:
# one for the service libraries and one for the test programs (the first plus GoogleTest,
# GoogleMock and cpp-httplib). Every library reuses the first and every test program the
# second, so each is compiled once; reuse needs identical compile flags, which holds because
# the flags come from the top-level options and the same package targets.
#
# AI_SERVICE_PCH=OFF builds without them (to check that every file includes what it uses).

option(AI_SERVICE_PCH "Build with precompiled headers" ON)
if(AI_SERVICE_PCH)
  # A header that cannot be used (flags differ) must not pass silently as a slow build.
  add_compile_options(-Winvalid-pch)
endif()

set(AI_SERVICE_PCH_SERVICE_HEADERS
  <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <cstdlib> <exception>
  <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <set> <sstream>
  <stdexcept> <string> <string_view> <system_error> <thread> <utility> <variant> <vector>
  <fmt/format.h> <nlohmann/json.hpp>)

set(AI_SERVICE_PCH_TEST_HEADERS
  ${AI_SERVICE_PCH_SERVICE_HEADERS}
  <gtest/gtest.h> <gmock/gmock.h> <httplib.h>)

# Makes `target` the owner of a precompiled header holding `headers`, built from an empty
# source with the link interface `deps` so that its flags match the targets reusing it.
function(ai_service_add_pch_owner target headers)
  add_library(${target} OBJECT "${PROJECT_SOURCE_DIR}/cmake/empty.cpp")
  target_link_libraries(${target} PRIVATE ${ARGN})
  target_precompile_headers(${target} PRIVATE ${${headers}})
endfunction()

# Lets `target` reuse the precompiled header of `owner` when precompiled headers are on.
function(ai_service_use_pch target owner)
  if(AI_SERVICE_PCH)
    target_precompile_headers(${target} REUSE_FROM ${owner})
  endif()
endfunction()

option(AI_SERVICE_UNITY_TESTS "Compile each test program's files in batches (unity build)" ON)
# Off by default: while working, one changed library file then recompiles alone. Builds from
# an empty folder (scripts/test.sh, scripts/fuzz.sh) turn it on; it halves the libraries'
# build time.
option(AI_SERVICE_UNITY_LIBS "Compile the service libraries' files in batches (unity build)" OFF)

# Compiles the files of `target` in batches, each batch one translation unit: the templates
# that every file instantiates (the JSON library's, GoogleTest's) are then compiled once per
# batch instead of once per file. The files of one target must not define the same name
# twice in their unnamed namespaces, and must name what they use in full where a name could
# resolve differently next to another file's declarations. `ai_service_use_unity_build(target
# LIBRARY)` marks a service library (AI_SERVICE_UNITY_LIBS), otherwise a test program
# (AI_SERVICE_UNITY_TESTS).
function(ai_service_use_unity_build target)
  if(ARGN STREQUAL "LIBRARY")
    set(enabled ${AI_SERVICE_UNITY_LIBS})
  else()
    set(enabled ${AI_SERVICE_UNITY_TESTS})
  endif()
  if(enabled)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH
      UNITY_BUILD_BATCH_SIZE 6)
  endif()
endfunction()
