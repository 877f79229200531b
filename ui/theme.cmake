# Writes what the native window reads from ui/theme.json, the one home of the
# texts and colours both windows show. Run as a script at build time:
#
#   cmake -DMODE=header -DTHEME=ui/theme.json -DOUT=theme_texts.hpp -P ui/theme.cmake
#     the texts and the meter's sample count as C++ constants; the JSON key
#     "speedUnit" becomes valdrenhof::native::texts::kSpeedUnit
#   cmake -DMODE=gtk-css -DTHEME=ui/theme.json -DCSS=native.css -DOUT=out.css -P ui/theme.cmake
#     the shared and native colours as @define-color lines (a name's hyphens
#     become underscores), followed by the style sheet CSS
#   cmake -DMODE=colors -DTHEME=ui/theme.json -DOUT=theme_colors.hpp -P ui/theme.cmake
#     the shared colours as C++ constants for drawing with cairo; "frame-top"
#     becomes valdrenhof::gui::theme::kFrameTop
cmake_minimum_required(VERSION 3.21)

# The hex digits of a colour's red, green, blue and alpha bytes as a list,
# the alpha ff where #rrggbb leaves it out.
function(_theme_channels hex out_var)
  if(NOT hex MATCHES "^#([0-9a-fA-F][0-9a-fA-F])([0-9a-fA-F][0-9a-fA-F])([0-9a-fA-F][0-9a-fA-F])([0-9a-fA-F][0-9a-fA-F])?$")
    message(FATAL_ERROR "${THEME}: colour ${hex} is not #rrggbb or #rrggbbaa")
  endif()
  set(alpha ff)
  if(CMAKE_MATCH_4)
    set(alpha ${CMAKE_MATCH_4})
  endif()
  set(${out_var} "${CMAKE_MATCH_1};${CMAKE_MATCH_2};${CMAKE_MATCH_3};${alpha}" PARENT_SCOPE)
endfunction()

# #rrggbb stays as it is; GTK 3 reads no #rrggbbaa, so a translucent colour
# becomes rgba() with its alpha byte as a fraction of 255 to four places,
# which turns back into the same byte when drawn.
function(_theme_gtk_color hex out_var)
  _theme_channels("${hex}" channels)
  list(GET channels 3 alpha)
  string(LENGTH "${hex}" length)
  if(length EQUAL 7)
    set(${out_var} "${hex}" PARENT_SCOPE)
    return()
  endif()
  list(TRANSFORM channels PREPEND "0x")
  list(POP_FRONT channels r g b alpha)
  math(EXPR r "${r}")
  math(EXPR g "${g}")
  math(EXPR b "${b}")
  math(EXPR q "(${alpha} * 10000 + 127) / 255")
  if(q EQUAL 10000)
    set(a 1)
  else()
    string(LENGTH "${q}" len)
    math(EXPR pad "4 - ${len}")
    string(REPEAT "0" ${pad} zeros)
    string(REGEX REPLACE "0+$" "" digits "${zeros}${q}")
    set(a "0.${digits}")
    if(a STREQUAL "0.")
      set(a 0)
    endif()
  endif()
  set(${out_var} "rgba(${r}, ${g}, ${b}, ${a})" PARENT_SCOPE)
endfunction()

function(_theme_header json)
  set(body "")
  string(JSON count LENGTH "${json}" texts)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON key MEMBER "${json}" texts ${i})
    string(JSON value GET "${json}" texts ${key})
    string(SUBSTRING "${key}" 0 1 first)
    string(SUBSTRING "${key}" 1 -1 rest)
    string(TOUPPER "${first}" first)
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    string(REPLACE "\n" "\\n" value "${value}")
    string(APPEND body "inline constexpr std::string_view k${first}${rest} = \"${value}\";\n")
  endforeach()
  string(JSON samples GET "${json}" meter speedSamples)
  file(WRITE "${OUT}" "#pragma once
// Generated from ui/theme.json by ui/theme.cmake: what the native window
// shows, word for word the page's texts.

#include <cstddef>
#include <string_view>

namespace valdrenhof::native::texts {

${body}
// The page's sample window for the speed meter.
inline constexpr std::size_t kSpeedSamples = ${samples};

}  // namespace valdrenhof::native::texts
")
endfunction()

function(_theme_gtk_css json)
  set(lines "")
  foreach(group colors nativeColors)
    string(JSON count LENGTH "${json}" ${group})
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      string(JSON key MEMBER "${json}" ${group} ${i})
      string(JSON value GET "${json}" ${group} ${key})
      _theme_gtk_color("${value}" color)
      string(REPLACE "-" "_" name "${key}")
      string(APPEND lines "@define-color ${name} ${color};\n")
    endforeach()
  endforeach()
  file(READ "${CSS}" sheet)
  file(WRITE "${OUT}" "/* Generated from ui/theme.json by ui/theme.cmake. */\n${lines}\n${sheet}")
endfunction()

function(_theme_colors json)
  set(body "")
  string(JSON count LENGTH "${json}" colors)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON key MEMBER "${json}" colors ${i})
    string(JSON value GET "${json}" colors ${key})
    _theme_channels("${value}" channels)
    list(JOIN channels ", 0x" bytes)
    set(name "")
    string(REPLACE "-" ";" words "${key}")
    foreach(word IN LISTS words)
      string(SUBSTRING "${word}" 0 1 first)
      string(SUBSTRING "${word}" 1 -1 rest)
      string(TOUPPER "${first}" first)
      string(APPEND name "${first}${rest}")
    endforeach()
    string(APPEND body "inline constexpr Rgba k${name}{0x${bytes}};\n")
  endforeach()
  file(WRITE "${OUT}" "#pragma once
// Generated from ui/theme.json by ui/theme.cmake: the palette both windows
// share, for what the program draws itself.

namespace valdrenhof::gui::theme {

struct Rgba {
  unsigned char r, g, b, a;
};

${body}
}  // namespace valdrenhof::gui::theme
")
endfunction()

file(READ "${THEME}" _json)
if(MODE STREQUAL "header")
  _theme_header("${_json}")
elseif(MODE STREQUAL "gtk-css")
  _theme_gtk_css("${_json}")
elseif(MODE STREQUAL "colors")
  _theme_colors("${_json}")
else()
  message(FATAL_ERROR "ui/theme.cmake: MODE is header, gtk-css or colors")
endif()
