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

# valdrenhof_theme_file(OUT MODE [CSS file])
# Writes OUT from ui/theme.json, the one source of both windows' texts and
# colours, in the form MODE of ui/theme.cmake asks for (header, colors,
# gtk-css; the last puts the palette before the style sheet CSS).
function(valdrenhof_theme_file out mode)
  cmake_parse_arguments(T "" "CSS" "" ${ARGN})
  set(_theme ${PROJECT_SOURCE_DIR}/ui/theme.json)
  set(_script ${PROJECT_SOURCE_DIR}/ui/theme.cmake)
  set(_css_args)
  if(T_CSS)
    set(_css_args -DCSS=${T_CSS})
  endif()
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DMODE=${mode} -DTHEME=${_theme} ${_css_args} -DOUT=${out} -P ${_script}
    DEPENDS ${_theme} ${_script} ${T_CSS}
    COMMENT "Writing ${out} from ui/theme.json"
    VERBATIM)
endfunction()
