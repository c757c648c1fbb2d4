# Debian packages, one per install component, as Debian ships a program and
# its library:
#   tabrun         the programs, their man pages and completion, the documents
#   libtabrun-dev  the headers, the libraries, the CMake package, pkg-config
# Built in the build tree with `cpack -G DEB`.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tabrun)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "tabrun developers")
set(CPACK_PACKAGE_CONTACT "tabrun developers <tabrun@example.org>")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "tabrun developers <tabrun@example.org>")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME tabrun)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION devel)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "emulator and tracer for SC61860 machine-code programs
tabrun runs and traces programs for the SC61860, an 8-bit processor with a
16-bit program counter, 64 KiB of external memory and a 256-byte internal RAM.
It loads raw core images and hex source files, runs them from an address,
traces every instruction with its registers and flags, connects the program
to the console and lets it load and save files through a host service channel.
With it come tabdis, a disassembler, and tabdbg, a debugger and controlled
runner.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libtabrun-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "library to embed the tabrun SC61860 emulator in programs
The headers and libraries of the tabrun emulator: a Machine that loads core
images and hex source files and runs them under limits and breakpoints, the
processor alone, the disassembler, and tabrun's command line. Found with
CMake's find_package(tabrun) or with pkg-config.")
# The headers include the C++20 standard library's, and the libraries link
# against it: a program built on them needs the standard library's
# development files of the compiler that built them, or a later one's. The
# shared library lives in the runtime package beside the programs that link
# it; a static library needs nothing more.
set(TABRUN_DEVELOPMENT_DEPENDS "")
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  string(REGEX MATCH "^[0-9]+" TABRUN_GCC_MAJOR ${CMAKE_CXX_COMPILER_VERSION})
  list(APPEND TABRUN_DEVELOPMENT_DEPENDS "libstdc++-${TABRUN_GCC_MAJOR}-dev | libstdc++-dev")
endif()
if(BUILD_SHARED_LIBS)
  list(APPEND TABRUN_DEVELOPMENT_DEPENDS "tabrun (= ${PROJECT_VERSION})")
endif()
list(JOIN TABRUN_DEVELOPMENT_DEPENDS ", " CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS)

# The Python module is built for one version of the interpreter.
if(TABRUN_HAVE_PYTHON)
  math(EXPR TABRUN_PYTHON_NEXT_MINOR "${Python_VERSION_MINOR} + 1")
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS
    "python3 (>= ${Python_VERSION_MAJOR}.${Python_VERSION_MINOR}), python3 (<< ${Python_VERSION_MAJOR}.${TABRUN_PYTHON_NEXT_MINOR})")
endif()

# The dependencies come from the shared libraries the programs link, when
# dpkg-shlibdeps (Debian's dpkg-dev) is there to find them.
find_program(TABRUN_DPKG_SHLIBDEPS dpkg-shlibdeps)
mark_as_advanced(TABRUN_DPKG_SHLIBDEPS)
if(TABRUN_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
