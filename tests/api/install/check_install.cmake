# Installs the build into a fresh prefix as an integrator would (no component named), checks
# what lands there, then builds a C and a C++ program against the installed header and library
# only and runs each: Create and Destroy. The host stand-ins come from their own component,
# installed into a second prefix that only the programs' library path names.
# Takes BUILD_DIR, WORK_DIR, PROBE_DIR (the programs' sources), CONFIG, C_COMPILER, CXX_COMPILER,
# PROBE_FLAGS (;-list), VERSION.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    string(REPLACE ";" " " line "${ARGN}")
    message(FATAL_ERROR "failed (${result}): ${line}\n${out}${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# A folder of this run's own: runs side by side must not remove each other's prefix.
string(RANDOM LENGTH 10 run_tag)
set(WORK_DIR ${WORK_DIR}/${run_tag})
set(prefix ${WORK_DIR}/prefix)
set(standins ${WORK_DIR}/standins)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/gpu)

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
file(GLOB_RECURSE installed RELATIVE ${prefix} ${prefix}/*)
list(SORT installed)
set(expected include/bremLumetra.h include/quiver/cv/brem_image.h include/quiver/cv/image_header.h
             include/quiver/cv/xrect.h lib/libbrem_Lumetra.so)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "install gave: ${installed}\nexpected: ${expected}")
endif()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${standins} --component host_standins)
if(NOT EXISTS ${standins}/lib/libbdnn.so OR EXISTS ${standins}/lib/libbrem_Lumetra.so)
  message(FATAL_ERROR "the host_standins component should hold the stand-ins and nothing else")
endif()

# The library's own dependencies are the device's libraries: the linker finds them where the
# device's system would have them, here the stand-ins' prefix.
set(link -I${prefix}/include -L${prefix}/lib -lbrem_Lumetra -Wl,-rpath,${prefix}/lib
         -Wl,-rpath-link,${standins}/lib ${PROBE_FLAGS})
run(${C_COMPILER} -std=c11 -Wall -Wextra -Werror ${PROBE_DIR}/install_probe.c ${link} -o ${WORK_DIR}/probe_c)
run(${CXX_COMPILER} -std=c++17 -Wall -Wextra -Werror ${PROBE_DIR}/install_probe.cpp ${link} -o ${WORK_DIR}/probe_cxx)

foreach(probe probe_c probe_cxx)
  run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${standins}/lib ${WORK_DIR}/${probe} ${CONFIG} ${WORK_DIR}/gpu)
  if(NOT run_output MATCHES "probe version ${VERSION}\n")
    message(FATAL_ERROR "${probe}: the library reports another version than the project's ${VERSION}:\n${run_output}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
message(STATUS "installed library and headers build and run from C and C++ (version ${VERSION})")
