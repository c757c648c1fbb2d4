# Installs what comes with the programs: the man pages, the documents and the
# examples, and the bash completion, at the places GNUInstallDirs gives
# (share/man, share/doc/tabrun, share/bash-completion/completions), and in
# each package's documentation folder its copyright file and changelog, as
# Debian ships them.
include(GNUInstallDirs)

# Man pages and the changelog are installed compressed, as Debian wants
# them: gzip -9n, so that the same page gives the same bytes every time.
find_program(TABRUN_GZIP gzip)
mark_as_advanced(TABRUN_GZIP)
set(TABRUN_COMPRESSED_DIR ${PROJECT_BINARY_DIR}/compressed)
set(TABRUN_COMPRESSED "")
# tabrun_install_compressed(SOURCE DESTINATION COMPONENT [NAME]): SOURCE
# installed as DESTINATION/NAME.gz (NAME defaults to SOURCE's own name), or
# as it is when gzip is missing.
function(tabrun_install_compressed source destination component)
  get_filename_component(name ${source} NAME)
  if(ARGC GREATER 3)
    set(name ${ARGV3})
  endif()
  if(NOT TABRUN_GZIP)
    install(FILES ${source} DESTINATION ${destination} RENAME ${name} COMPONENT ${component})
    return()
  endif()
  set(output ${TABRUN_COMPRESSED_DIR}/${component}/${destination}/${name}.gz)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TABRUN_COMPRESSED_DIR}/${component}/${destination}
    COMMAND ${TABRUN_GZIP} -9 -n -c ${source} > ${output}
    DEPENDS ${source} VERBATIM)
  set(TABRUN_COMPRESSED ${TABRUN_COMPRESSED} ${output} PARENT_SCOPE)
  install(FILES ${output} DESTINATION ${destination} COMPONENT ${component})
endfunction()

# Every page in man/ goes to the section its file name ends in.
file(GLOB TABRUN_PAGES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/*.[1-9])
foreach(page ${TABRUN_PAGES})
  string(REGEX REPLACE ".*\\." "" section ${page})
  tabrun_install_compressed(${page} ${CMAKE_INSTALL_MANDIR}/man${section} runtime)
endforeach()

# The README keeps its links: docs/ and examples/ sit beside it.
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT runtime)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs ${PROJECT_SOURCE_DIR}/examples
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime PATTERN __pycache__ EXCLUDE)

# Each package's documentation folder holds the copyright file, in Debian's
# machine-readable format, and the changelog.
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in
               ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
foreach(package_component "tabrun;runtime" "libtabrun-dev;development")
  list(GET package_component 0 package)
  list(GET package_component 1 component)
  set(docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package})
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright DESTINATION ${docdir}
          COMPONENT ${component})
  tabrun_install_compressed(${PROJECT_BINARY_DIR}/debian/changelog ${docdir} ${component})
endforeach()
add_custom_target(tabrun_compressed ALL DEPENDS ${TABRUN_COMPRESSED})

# bash-completion loads a completion by the name of the program being
# completed, so the one file is installed under each program's name.
set(TABRUN_COMPLETIONS tabrun tabdis tabdbg tabasm)
set(TABRUN_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
foreach(program ${TABRUN_COMPLETIONS})
  install(FILES ${PROJECT_SOURCE_DIR}/completion/tabrun DESTINATION ${TABRUN_COMPLETION_DIR}
          RENAME ${program} COMPONENT runtime)
endforeach()
