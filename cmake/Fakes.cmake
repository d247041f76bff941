# Fake peers, for the tests and the benchmarks: a library for in-process use and one program
# per tests/fakes/*_main.cpp. The generic HTTP peer (with its replies and test certificates)
# is a library of its own, which the fuzz targets link without compiling every fake. The
# fakes are built without GoogleTest, so they reuse the service libraries' precompiled header.
#
# Sets AI_SERVICE_FAKE_PROGRAMS (the program targets) and AI_SERVICE_FAKES_BINARY_DIR (the
# folder holding the programs: <build>/tests, whether or not the tests are built).
set(fakes_dir "${PROJECT_SOURCE_DIR}/tests/fakes")
set(AI_SERVICE_FAKES_BINARY_DIR "${PROJECT_BINARY_DIR}/tests")

set(fake_peer_sources
  "${fakes_dir}/fake_http_peer.cpp"
  "${fakes_dir}/fake_reply.cpp"
  "${fakes_dir}/test_certificates.cpp")
add_library(ai_service_fake_peer STATIC ${fake_peer_sources})
ai_service_use_pch(ai_service_fake_peer ai_service_pch)
target_include_directories(ai_service_fake_peer PUBLIC "${PROJECT_SOURCE_DIR}")
target_link_libraries(ai_service_fake_peer PUBLIC ai_service_lib)

file(GLOB fake_sources CONFIGURE_DEPENDS "${fakes_dir}/*.cpp")
list(FILTER fake_sources EXCLUDE REGEX "(_test|_main)\\.cpp$")
list(REMOVE_ITEM fake_sources ${fake_peer_sources})
add_library(ai_service_fakes STATIC ${fake_sources})
ai_service_use_pch(ai_service_fakes ai_service_pch)
target_include_directories(ai_service_fakes PUBLIC "${PROJECT_SOURCE_DIR}")
target_link_libraries(ai_service_fakes PUBLIC ai_service_fake_peer ai_service_lib)

set(AI_SERVICE_FAKE_PROGRAMS "")
file(GLOB fake_mains CONFIGURE_DEPENDS "${fakes_dir}/*_main.cpp")
foreach(main IN LISTS fake_mains)
  get_filename_component(name "${main}" NAME_WE)
  string(REGEX REPLACE "_main$" "" name "${name}")
  add_executable(${name} "${main}")
  target_link_libraries(${name} PRIVATE ai_service_fakes)
  ai_service_use_pch(${name} ai_service_pch)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${AI_SERVICE_FAKES_BINARY_DIR}")
  list(APPEND AI_SERVICE_FAKE_PROGRAMS ${name})
endforeach()
