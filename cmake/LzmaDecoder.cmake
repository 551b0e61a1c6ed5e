# The LZMA SDK's decoder, for the tools that read the log archives; the same SDK as the encoder
# of the log rotation (see LzmaSdk.cmake), never part of this repository.
if(NOT VANTREL_LZMA_SDK_DIR OR NOT EXISTS "${VANTREL_LZMA_SDK_DIR}/C/LzmaDec.c")
  message(FATAL_ERROR "VANTREL_LZMA_SDK_DIR must name the LZMA SDK folder that holds C/LzmaDec.c "
                      "(got '${VANTREL_LZMA_SDK_DIR}')")
endif()
if(NOT TARGET lzma_sdk_decoder)
  add_library(lzma_sdk_decoder STATIC ${VANTREL_LZMA_SDK_DIR}/C/LzmaDec.c)
  target_include_directories(lzma_sdk_decoder SYSTEM PUBLIC ${VANTREL_LZMA_SDK_DIR}/C)
  if(NOT MSVC)
    target_compile_options(lzma_sdk_decoder PRIVATE -O2 -w)
  endif()
endif()
