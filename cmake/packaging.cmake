# A Debian package of everything `cmake --install` installs:
#   cpack -G DEB          (in the build tree; the .deb lands there)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tabrun)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "tabrun developers")
set(CPACK_PACKAGE_CONTACT "tabrun developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "emulator and tracer for SC61860 machine-code programs")
set(CPACK_PACKAGE_DESCRIPTION
    "tabrun runs and traces programs for the SC61860, an 8-bit processor with a
16-bit program counter, 64 KiB of external memory and a 256-byte internal RAM.
It loads raw core images and hex source files, runs them from an address,
traces every instruction with its registers and flags, connects the program
to the console and lets it load and save files through a host service channel.")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "tabrun developers")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies come from the shared libraries the programs link, when
# dpkg-shlibdeps (Debian's dpkg-dev) is there to find them.
find_program(TABRUN_DPKG_SHLIBDEPS dpkg-shlibdeps)
mark_as_advanced(TABRUN_DPKG_SHLIBDEPS)
if(TABRUN_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
