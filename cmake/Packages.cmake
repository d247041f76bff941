# One static library per top-level package folder under src/. Every .cpp below the folder
# that is not a test (*_test.cpp) belongs to the library, so adding a module is adding its
# files; no list needs editing.
function(ai_service_add_package target folder)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp")
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
  if(NOT sources)
    # A package with headers only so far.
    set(sources "${PROJECT_SOURCE_DIR}/cmake/empty.cpp")
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${target} PUBLIC ${ARGN})
endfunction()

# Test label per source folder: the subsystem the folder belongs to. The longest matching
# prefix wins, so a folder may override its parent.
set(AI_SERVICE_TEST_LABELS
  "ai_service_common/record=foundation"
  "ai_service_common/utils=foundation"
  "ai_service/utils/logger=foundation"
  "ai_service_common/exceptions=errors"
  "ai_service_common/models/response=errors"
  "ai_service/exceptions=errors"
  "ai_service_server_base/common_error=errors"
  "ai_service_common/config=config"
  "ai_service/config=config"
  "ai_service/startup=config"
  "ai_service_common/server_registry=registry"
  "ai_service_common/models/server_config=registry"
  "ai_service/socket_request_wrapper=registry"
  "ai_service/managers/context_manager=registry"
  "ai_service/utils/server_utils=registry"
  "ai_service_common/models=inference_records"
  "ai_service/models=service_records"
  "ai_service/managers=stores"
  "ai_service/scheduler=scheduler"
  "ai_service/tasks=scheduler"
  "ai_service/server=http"
  "ai_service_server_base/server=http"
  "ai_service/utils/memory_utils=http"
  "ai_service/utils/system_utils=http"
  "app=http"
  "ai_service/utils/archive=scheduler"
  "ai_service/utils/chunker=chunking"
  "ai_service/utils/segmenter=chunking"
  "ai_service/utils/language_mapping=ocr_tasks"
  "ai_service/utils/ocr_utils=ocr_tasks"
  "ai_service/utils/client_folder_check=ocr_tasks"
  "ai_service/tasks/ocr=ocr_tasks"
  "ai_service/tasks/plain_text=ocr_tasks"
  "ai_service/factory=senders"
  "ai_service/utils/sender=senders"
  "ai_service/utils/quorva_file_manager=senders"
  "ai_service/utils/rovozo_client_utils=senders"
  "ai_service/utils/json_writer=senders"
  "tests/fakes=fakes"
  "tests/e2e=e2e"
)

function(ai_service_test_label out rel_dir)
  set(best "")
  set(best_len 0)
  foreach(entry IN LISTS AI_SERVICE_TEST_LABELS)
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 0 prefix)
    list(GET pair 1 label)
    string(LENGTH "${prefix}" len)
    string(FIND "${rel_dir}/" "${prefix}/" pos)
    if(pos EQUAL 0 AND len GREATER best_len)
      set(best "${label}")
      set(best_len ${len})
    endif()
  endforeach()
  if(best STREQUAL "")
    set(best "misc")
  endif()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()
