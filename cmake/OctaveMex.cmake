# Builds the gateways as Octave MEX files against Octave's own mex.h and
# libraries, as mkoctfile reports them.
find_program(VELKOR_MKOCTFILE mkoctfile REQUIRED)
foreach(var OCTINCLUDEDIR OCTLIBDIR)
  execute_process(COMMAND ${VELKOR_MKOCTFILE} -p ${var}
                  OUTPUT_VARIABLE VELKOR_${var} OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
find_library(VELKOR_OCTINTERP octinterp HINTS ${VELKOR_OCTLIBDIR} REQUIRED)
find_library(VELKOR_OCTAVE_LIB octave HINTS ${VELKOR_OCTLIBDIR} REQUIRED)

foreach(gw IN LISTS VELKOR_HOST_GATEWAYS)
  add_library(${gw} MODULE gateways/${gw}.cpp host/mex_host.cpp)
  target_include_directories(${gw} PRIVATE ${VELKOR_OCTINCLUDEDIR})
  target_link_libraries(${gw} PRIVATE ${VELKOR_GATEWAY_LIBS_${gw}} velkor_core velkor_flags ${VELKOR_OCTINTERP} ${VELKOR_OCTAVE_LIB})
  target_link_options(${gw} PRIVATE -Wl,-Bsymbolic)
  set_target_properties(${gw} PROPERTIES
    PREFIX "" SUFFIX ".mex"
    LIBRARY_OUTPUT_DIRECTORY ${VELKOR_MEX_DIR})
endforeach()
