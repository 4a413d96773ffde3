# WebAssembly modules are built beside the host build with clang-14 and wasm-ld (lld-14): one custom
# command per source, so they build in parallel, incrementally and through ccache like the rest.
find_program(KORVEN_WASM_CC clang-14 REQUIRED)
find_program(KORVEN_WASM_CXX clang++-14 REQUIRED)
find_program(KORVEN_WASM_LD wasm-ld-14 REQUIRED)
set(KORVEN_WASM_DIR ${CMAKE_BINARY_DIR}/wasm CACHE INTERNAL "The built WebAssembly modules")

# korven_wasm_objects(<out-var> <tag> COMPILER <exe> FLAGS <flags...> SOURCES <files...>)
function(korven_wasm_objects out tag)
  cmake_parse_arguments(W "" "COMPILER" "FLAGS;SOURCES" ${ARGN})
  set(dir ${KORVEN_WASM_DIR}/${tag})
  file(MAKE_DIRECTORY ${dir})
  set(objects)
  foreach(src IN LISTS W_SOURCES)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
    string(REPLACE "/" "_" name ${rel})
    set(obj ${dir}/${name}.o)
    add_custom_command(
      OUTPUT ${obj}
      COMMAND ${CMAKE_CXX_COMPILER_LAUNCHER} ${W_COMPILER} ${W_FLAGS} -MD -MF ${obj}.d -c ${src} -o ${obj}
      DEPENDS ${src}
      DEPFILE ${obj}.d
      COMMENT "wasm ${rel}"
      VERBATIM)
    list(APPEND objects ${obj})
  endforeach()
  set(${out} ${objects} PARENT_SCOPE)
endfunction()

# `make wasm` builds every module through this one target.
if(NOT TARGET korven_wasm)
  add_custom_target(korven_wasm)
endif()
