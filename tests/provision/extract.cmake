valdrenhof_test(extract_paths_tests
  SOURCES extract_paths_test.cpp
  LIBS valdrenhof_extract
  LABELS unit)

pkg_check_modules(EXTRACT_TEST_DEPS REQUIRED IMPORTED_TARGET libarchive zlib)
valdrenhof_test(extract_tests
  SOURCES extract_tar_test.cpp
  LIBS valdrenhof_extract PkgConfig::EXTRACT_TEST_DEPS
  LABELS extract)
target_sources(extract_tests PRIVATE gzip_decoder_test.cpp)
target_sources(extract_tests PRIVATE extract_zip_test.cpp)

valdrenhof_test(extract_jre_tests
  SOURCES extract_jre_test.cpp
  LIBS valdrenhof_extract PkgConfig::EXTRACT_TEST_DEPS
  LABELS extract)
