# The shipped library, libbrem_Lumetra.so: the exported API (bremLumetra.cpp, public C header
# bremLumetra.h) over the engine and the whole foundation. Only the API and the pass-through
# families are exported (libbrem_Lumetra.map); RUNPATH $ORIGIN finds the device libraries opened
# by bare name beside it.
set(lumetra_version_script ${CMAKE_CURRENT_SOURCE_DIR}/libbrem_Lumetra.map)
add_library(brem_Lumetra SHARED ${CMAKE_CURRENT_SOURCE_DIR}/bremLumetra.cpp)
set_target_properties(brem_Lumetra PROPERTIES
  OUTPUT_NAME brem_Lumetra
  LIBRARY_OUTPUT_DIRECTORY ${LUMETRA_LIB_DIR}
  BUILD_WITH_INSTALL_RPATH ON
  BUILD_RPATH "$ORIGIN"
  INSTALL_RPATH "$ORIGIN"
  LINK_DEPENDS ${lumetra_version_script})
target_link_libraries(brem_Lumetra PRIVATE lumetra quiver)
# The engine and the foundation go in whole: the exported functions are reached by no other
# object of the library. They come first on the line, so their later mentions in the dependency
# order (the resize adapter needs the foundation after it) add nothing a second time.
target_link_options(brem_Lumetra PRIVATE
  LINKER:--whole-archive $<TARGET_FILE:lumetra> $<TARGET_FILE:quiver> LINKER:--no-whole-archive)
target_link_options(brem_Lumetra PRIVATE -Wl,--version-script=${lumetra_version_script} -Wl,--no-undefined)
# The device libraries the library opens at run time by bare name: their stand-ins must stand
# beside it whenever it is built, or a fresh build runs without them.
add_dependencies(brem_Lumetra brem_mempool opencl bdnn brem_nolm)

# What an integrator takes: the library in lib/ and the public C header in include/, with every
# header it includes at the path it includes it by. The host stand-ins are a component of their own
# (platform/), installed only when asked for by name.
install(TARGETS brem_Lumetra LIBRARY DESTINATION lib COMPONENT Runtime)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/bremLumetra.h DESTINATION include COMPONENT Development)
install(FILES ${CMAKE_SOURCE_DIR}/inputs/quiver/quiver/cv/brem_image.h
              ${CMAKE_SOURCE_DIR}/inputs/quiver/quiver/cv/image_header.h
              ${CMAKE_SOURCE_DIR}/inputs/quiver/quiver/cv/xrect.h
        DESTINATION include/quiver/cv COMPONENT Development)
