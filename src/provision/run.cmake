# The provisioning run, on top of discovery, download and extraction.
if(TARGET valdrenhof_fetch AND TARGET valdrenhof_extract AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/run.cpp)
  add_library(valdrenhof_provision STATIC run.cpp)
  target_link_libraries(valdrenhof_provision PUBLIC valdrenhof_fetch valdrenhof_extract valdrenhof_events valdrenhof_core)
else()
  # Until discovery, download and extraction are all built, a run can only fail.
  add_library(valdrenhof_provision STATIC run_unavailable.cpp)
  target_link_libraries(valdrenhof_provision PUBLIC valdrenhof_events valdrenhof_core)
endif()
target_include_directories(valdrenhof_provision PUBLIC ${PROJECT_SOURCE_DIR}/src)
