# The LZMA encoder comes from the LZMA SDK's C sources, compiled into a small static library.
# The SDK is never part of this repository: point VANTREL_LZMA_SDK_DIR at an unpacked copy
# (tools/testbed.sh fetches Debian's with `apt-get source 7zip`).
if(NOT VANTREL_LZMA_SDK_DIR OR NOT EXISTS "${VANTREL_LZMA_SDK_DIR}/C/LzmaEnc.c")
  message(FATAL_ERROR "VANTREL_LZMA_SDK_DIR must name the LZMA SDK folder that holds C/LzmaEnc.c "
                      "(got '${VANTREL_LZMA_SDK_DIR}')")
endif()

set(_sdk "${VANTREL_LZMA_SDK_DIR}/C")
add_library(lzma_sdk STATIC
  ${_sdk}/LzmaEnc.c
  ${_sdk}/LzFind.c
  ${_sdk}/LzFindMt.c
  ${_sdk}/LzFindOpt.c
  ${_sdk}/Threads.c
  ${_sdk}/CpuArch.c
  ${_sdk}/Alloc.c)
target_include_directories(lzma_sdk SYSTEM PUBLIC ${_sdk})
if(NOT MSVC)
  target_compile_options(lzma_sdk PRIVATE -O2 -w)
endif()
# Warnings as errors are for our own code only.
set_target_properties(lzma_sdk PROPERTIES COMPILE_WARNING_AS_ERROR OFF)

file(STRINGS "${_sdk}/7zVersion.h" _ver REGEX "#define MY_VERSION_NUMBERS")
message(STATUS "LZMA SDK: ${VANTREL_LZMA_SDK_DIR} (${_ver})")
