# valdrenhof_library(NAME [OBJECT] SOURCES files... [PUBLIC libs...] [PRIVATE libs...])
# One of the program's own libraries. Headers are named from src/
# ("core/util.hpp"), so that is the one include folder everybody gets; and
# nothing is visible outside the module or executable it ends up in, so no
# module can bind to another's copy of a library by accident.
function(valdrenhof_library name)
  cmake_parse_arguments(L "OBJECT" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  if(L_OBJECT)
    add_library(${name} OBJECT ${L_SOURCES})
  else()
    add_library(${name} STATIC ${L_SOURCES})
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${L_PUBLIC} PRIVATE ${L_PRIVATE})
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()
