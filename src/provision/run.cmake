# The provisioning run and the page commands, on top of discovery, download
# and extraction.
if(TARGET valdrenhof_fetch AND TARGET valdrenhof_extract)
  add_library(valdrenhof_provision STATIC run.cpp)
  target_link_libraries(valdrenhof_provision PUBLIC valdrenhof_fetch valdrenhof_extract valdrenhof_events valdrenhof_core)
else()
  add_library(valdrenhof_provision STATIC run_unavailable.cpp)
  target_link_libraries(valdrenhof_provision PUBLIC valdrenhof_events valdrenhof_core)
endif()
target_include_directories(valdrenhof_provision PUBLIC ${PROJECT_SOURCE_DIR}/src)

add_library(valdrenhof_commands STATIC ${PROJECT_SOURCE_DIR}/src/app/commands.cpp)
target_link_libraries(valdrenhof_commands PUBLIC valdrenhof_provision)
