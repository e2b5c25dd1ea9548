# quorl_module(NAME DEPS ...): a static library of every .cpp in folder NAME.
# A new source file joins its module by being there; re-run cmake after adding one.
function(quorl_module name)
  cmake_parse_arguments(M "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${name}/*.cpp")
  if(sources)
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC ${M_DEPS})
    set_property(GLOBAL APPEND PROPERTY QUORL_STATIC_MODULES ${name})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${M_DEPS})
  endif()
endfunction()
