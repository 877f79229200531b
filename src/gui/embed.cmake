# valdrenhof_embed_file(OUT_CPP NAME FILE [DEPENDS_ON path])
# Writes OUT_CPP, which links FILE's bytes into a read-only section and
# defines valdrenhof::embedded::NAME(), returning them (gui/embedded.hpp).
# The bytes are mapped with the program and only paged in when something
# reads them. FILE may be a generator expression; give its plain path as
# DEPENDS_ON when it is built.
function(valdrenhof_embed_file out name file)
  cmake_parse_arguments(E "" "DEPENDS_ON" "" ${ARGN})
  set(symbol valdrenhof_${name})
  file(GENERATE OUTPUT ${out} CONTENT "// Generated: the bytes of ${file}.
#include <cstddef>
#include <span>

__asm__(
    \".section .rodata.${symbol},\\\"a\\\",@progbits\\n\"
    \".balign 64\\n\"
    \".globl ${symbol}_begin\\n\"
    \".hidden ${symbol}_begin\\n\"
    \".type ${symbol}_begin, @object\\n\"
    \"${symbol}_begin:\\n\"
    \".incbin \\\"${file}\\\"\\n\"
    \".globl ${symbol}_end\\n\"
    \".hidden ${symbol}_end\\n\"
    \".type ${symbol}_end, @object\\n\"
    \"${symbol}_end:\\n\"
    \".byte 0\\n\"
    \".previous\\n\");

extern \"C\" {
__attribute__((visibility(\"hidden\"))) extern const unsigned char ${symbol}_begin[];
__attribute__((visibility(\"hidden\"))) extern const unsigned char ${symbol}_end[];
}

namespace valdrenhof::embedded {
std::span<const unsigned char> ${name}() {
  return {${symbol}_begin, static_cast<std::size_t>(${symbol}_end - ${symbol}_begin)};
}
}  // namespace valdrenhof::embedded
")
  if(E_DEPENDS_ON)
    set(_dep ${E_DEPENDS_ON})
  else()
    set(_dep ${file})
  endif()
  set_source_files_properties(${out} PROPERTIES GENERATED TRUE OBJECT_DEPENDS "${_dep}")
endfunction()
