# Compiler settings shared by every target of the project.

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE Release CACHE STRING "Build type" FORCE)
endif()

# Release keeps its assertions: the library is tested exactly as it is optimised.
set(CMAKE_C_FLAGS_RELEASE "-O2 -g1" CACHE STRING "" FORCE)
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -g1" CACHE STRING "" FORCE)

add_compile_options(
  -Wall -Wextra
  # Kernels must give the same bits on Arm and x86: no fused multiply-add contraction.
  -ffp-contract=off
  -fvisibility=hidden
  $<$<COMPILE_LANGUAGE:CXX>:-fvisibility-inlines-hidden>
  # Log lines and check messages name sources relative to the project root.
  -fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=)

if(LUMETRA_SANITIZE)
  set(LUMETRA_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${LUMETRA_SANITIZER_FLAGS})
  add_link_options(${LUMETRA_SANITIZER_FLAGS})
endif()

# ThreadSanitizer build for the tests labelled "threads" (cannot be combined with the above).
option(LUMETRA_TSAN "Build with ThreadSanitizer" OFF)
if(LUMETRA_TSAN)
  if(LUMETRA_SANITIZE)
    message(FATAL_ERROR "LUMETRA_TSAN and LUMETRA_SANITIZE cannot be combined")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Device stand-ins: a stand-in must never reach its own exported names through the PLT,
# or a call lands in the library's pass-through of the same name and recurses. A stand-in stays
# mapped when the system's binding closes it at exit: its process-lifetime state (registries,
# runtime threads) outlives that dlclose, and LeakSanitizer would report it once unmapped.
function(lumetra_standin target)
  target_link_options(${target} PRIVATE -Wl,-Bsymbolic -Wl,--no-undefined -Wl,-z,nodelete)
  target_compile_options(${target} PRIVATE -fvisibility=hidden)
endfunction()

# lumetra_add_test(NAME name SOURCES ... LIBS ... [ENV ...] [LABELS ...])
# One GoogleTest executable registered with CTest as a single test.
function(lumetra_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  # One kernel cache per test: PoCL's cache is not safe for several processes building the same
  # program into it at once (an assertion inside its build aborts the process).
  set(pocl_cache ${CMAKE_BINARY_DIR}/pocl_cache/${T_NAME})
  file(MAKE_DIRECTORY ${pocl_cache})
  set(env "POCL_CACHE_DIR=${pocl_cache}")
  if(LUMETRA_SANITIZE)
    list(APPEND env "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp"
                    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  endif()
  if(LUMETRA_TSAN)
    list(APPEND env "TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/tsan.supp")
  endif()
  # The sanitizers intercept dlopen, so a bare name is no longer searched in the caller's RUNPATH.
  if(LUMETRA_SANITIZE OR LUMETRA_TSAN)
    list(APPEND env "LD_LIBRARY_PATH=${LUMETRA_LIB_DIR}")
  endif()
  list(APPEND env ${T_ENV})
  set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 600)
  if(T_LABELS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# lumetra_isolated_library_dir(target dir lib...)
# Makes `dir` the executable's only library folder (no build-tree RUNPATH) and fills it with
# links to the shared libraries it is linked with and nothing else, so that a library looked up
# by its bare name at run time is found nowhere. The test still points LD_LIBRARY_PATH at `dir`.
function(lumetra_isolated_library_dir target dir)
  set_target_properties(${target} PROPERTIES SKIP_BUILD_RPATH ON)
  target_link_options(${target} PRIVATE -Wl,-rpath,${dir})
  add_custom_command(TARGET ${target} PRE_LINK COMMAND ${CMAKE_COMMAND} -E make_directory ${dir})
  foreach(lib ${ARGN})
    add_custom_command(TARGET ${target} PRE_LINK
                       COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:${lib}>
                               ${dir}/$<TARGET_FILE_NAME:${lib}>)
  endforeach()
endfunction()
