# Installs what comes with the programs: the man pages, the documents and the
# examples, and the bash completion, at the places GNUInstallDirs gives
# (share/man, share/doc/tabrun, share/bash-completion/completions).
include(GNUInstallDirs)

# Every page in man/ goes to the section its file name ends in.
foreach(section 1 5)
  file(GLOB pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/*.${section})
  install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()

# The README keeps its links: docs/ and examples/ sit beside it.
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs ${PROJECT_SOURCE_DIR}/examples
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# bash-completion loads a completion by the name of the program being
# completed, so the one file is installed under each program's name.
set(TABRUN_COMPLETIONS tabrun tabdis tabdbg tabasm)
set(TABRUN_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
foreach(program ${TABRUN_COMPLETIONS})
  install(FILES ${PROJECT_SOURCE_DIR}/completion/tabrun DESTINATION ${TABRUN_COMPLETION_DIR}
          RENAME ${program})
endforeach()
