# The provisioning run, on top of discovery, download and extraction.
add_library(valdrenhof_provision STATIC run.cpp)
target_include_directories(valdrenhof_provision PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(valdrenhof_provision PUBLIC valdrenhof_fetch valdrenhof_extract valdrenhof_events valdrenhof_core)
