# Hardening of every program we build, in one place for every compiler: the prompt runs in each
# user's session of a shared machine, so a memory fault must not become someone else's code.
#
# GCC and clang (MinGW-w64 targets): stack cookies in every function with a local array or an
# address-taken local; the stack-protector runtime (libssp) is linked because the option is given
# to the link too. Image base relocation with high entropy and no-execute data are asked for
# explicitly, not left to the linker's defaults, which differ between linkers and versions.
# MSVC: stack cookies (/GS), control flow guard, ASLR with high entropy, DEP and shadow stack
# compatibility. The resource compiler gets none of these.
if(MSVC)
  add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:/GS;/guard:cf>")
  add_link_options(/guard:cf /DYNAMICBASE /HIGHENTROPYVA /NXCOMPAT /CETCOMPAT)
else()
  add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-fstack-protector-strong>")
  add_link_options(-fstack-protector-strong
                   LINKER:--dynamicbase LINKER:--high-entropy-va LINKER:--nxcompat)
endif()
