# Second compiler for the same target: Debian's clang and lld build 64-bit Windows programs with
# the MinGW-w64 headers and libraries and GCC's libstdc++ (posix threads), the runtime the MinGW
# build links. It catches code that only GCC accepts; its programs are built, not run.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET x86_64-w64-windows-gnu)
set(CMAKE_CXX_COMPILER_TARGET x86_64-w64-windows-gnu)
# GNU windres unless the configure names another resource compiler (-DCMAKE_RC_COMPILER=llvm-rc-14).
if(NOT CMAKE_RC_COMPILER)
  set(CMAKE_RC_COMPILER ${_triple}-windres)
endif()
set(CMAKE_SYSROOT /usr/${_triple})

# clang 14 does not find Debian's libstdc++ for this target (it sits in GCC's versioned folder,
# e.g. /usr/lib/gcc/x86_64-w64-mingw32/12-posix): ask the MinGW compiler where that folder is.
execute_process(COMMAND ${_triple}-g++-posix -print-libgcc-file-name
                OUTPUT_VARIABLE _libgcc OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _found)
if(NOT _found EQUAL 0 OR NOT EXISTS "${_libgcc}")
  message(FATAL_ERROR "${_triple}-g++-posix is needed for libstdc++ (package g++-mingw-w64-x86-64-posix)")
endif()
get_filename_component(_gcc_dir "${_libgcc}" DIRECTORY)
set(CMAKE_CXX_FLAGS_INIT "-isystem ${_gcc_dir}/include/c++ -isystem ${_gcc_dir}/include/c++/${_triple} \
-isystem ${_gcc_dir}/include/c++/backward")
# lld resolves archives in any order, so winpthreads (which libstdc++ of the posix flavour calls)
# can be named before the objects.
foreach(_kind EXE SHARED MODULE)
  set(CMAKE_${_kind}_LINKER_FLAGS_INIT "-fuse-ld=lld -L${_gcc_dir} -lpthread")
endforeach()

set(CMAKE_FIND_ROOT_PATH /usr/${_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
