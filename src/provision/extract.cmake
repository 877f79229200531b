# Archive extraction: gzip through ISA-L, tar through libarchive (reading
# only; entries are written by our own code), zip through libzip.
pkg_check_modules(EXTRACT_DEPS REQUIRED IMPORTED_TARGET libisal libarchive libzip)
find_package(Threads REQUIRED)

add_library(valdrenhof_extract STATIC
  extract.cpp
  extract_paths.cpp
  extract_tree.cpp
  gzip_decoder.cpp
  gzip_stream.cpp
  progress_reader.cpp
  tar_unpack.cpp
  zip_unpack.cpp
)
target_include_directories(valdrenhof_extract PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(valdrenhof_extract
  PUBLIC valdrenhof_events valdrenhof_core
  PRIVATE PkgConfig::EXTRACT_DEPS Threads::Threads)
