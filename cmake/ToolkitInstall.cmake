# Install rules. `cmake --install` lays out, under the GNU directories of the
# prefix, what a package ships: each program stripped, its manual page, its
# bash completion and the documents, and apart from them the programs' debug
# information. Components, one per package:
#
#   tarnwick           the signing tool (the host package)
#   board              tintra and nuvira (the board package)
#   <component>-debug  the debug information of that component's programs,
#                      under lib/debug/.build-id, where debuggers look for it
#                      (the package <package>-dbgsym)
#
# Test and benchmark programs and the simulated board are not installed.
include(GNUInstallDirs)

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The package each component goes into: its documents go to share/doc/<package>.
set(TOOLKIT_PACKAGE_tarnwick tarnwick)
set(TOOLKIT_PACKAGE_board tarnwick-board)

# Everything that cmake --install copies, built on its own for packaging
# without the tests: cmake --build <build> --target toolkit_install_files.
add_custom_target(toolkit_install_files)

set(toolkit_stripped_dir ${CMAKE_BINARY_DIR}/stripped)
set(toolkit_man_dir ${CMAKE_BINARY_DIR}/man)

# Every build splits its programs: stripped/<program> is the stripped program
# (for a static build, the file to copy onto a board), and
# stripped/debug/<program>/ holds its debug information.
function(toolkit_install_program program component)
  set(stripped ${toolkit_stripped_dir}/${program})
  set(debug_root ${toolkit_stripped_dir}/debug/${program})
  add_custom_command(
    OUTPUT ${stripped}
    COMMAND ${CMAKE_COMMAND} -DOBJCOPY=${CMAKE_OBJCOPY} -DREADELF=${CMAKE_READELF}
            -DINPUT=$<TARGET_FILE:${program}> -DOUTPUT=${stripped} -DDEBUG_ROOT=${debug_root}
            -P ${PROJECT_SOURCE_DIR}/cmake/split_debug.cmake
    DEPENDS ${program} ${PROJECT_SOURCE_DIR}/cmake/split_debug.cmake
    COMMENT "Stripping ${program}, its debug information kept apart"
    VERBATIM)
  add_custom_target(${program}_stripped ALL DEPENDS ${stripped})

  # Manual pages are installed compressed, as Debian ships them, their
  # footer naming the toolkit and its version (the page's own .Os is left
  # empty, as mandoc's lint asks of a page's source).
  set(page ${PROJECT_SOURCE_DIR}/man/${program}.1)
  set(compressed_page ${toolkit_man_dir}/${program}.1.gz)
  add_custom_command(
    OUTPUT ${compressed_page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${toolkit_man_dir}
    COMMAND sh -c "sed 's/^\\.Os$/.Os tarnwick toolkit ${PROJECT_VERSION}/' \"$1\" | gzip -9n > \"$2\""
            sh ${page} ${compressed_page}
    DEPENDS ${page}
    VERBATIM)
  add_custom_target(${program}_manual ALL DEPENDS ${compressed_page})
  add_dependencies(toolkit_install_files ${program}_stripped ${program}_manual)

  install(PROGRAMS ${stripped} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})
  install(FILES ${compressed_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT ${component})
  install(FILES ${PROJECT_SOURCE_DIR}/completions/${program}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          COMPONENT ${component})
  install(DIRECTORY ${debug_root}/ DESTINATION lib/debug COMPONENT ${component}-debug
          FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()

# The documents of each package: the README; the licence as Debian's
# machine-readable copyright file; and the changelog, compressed.
set(TOOLKIT_MAINTAINER "The tarnwick toolkit developers <developers@tarnwick.example.org>")
file(READ ${PROJECT_SOURCE_DIR}/LICENSE toolkit_licence)
string(REGEX REPLACE "\n+$" "" toolkit_licence "${toolkit_licence}")
string(REGEX REPLACE "\n\n" "\n.\n" toolkit_licence "${toolkit_licence}")
string(REPLACE "\n" "\n " toolkit_licence " ${toolkit_licence}")
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/doc/copyright CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: tarnwick toolkit
Upstream-Contact: ${TOOLKIT_MAINTAINER}

Files: *
Copyright: 2026 The tarnwick toolkit developers
License: ISC
${toolkit_licence}
")
# The release's date, in seconds since 1970: the changelog's date, and the
# time of every file in the packages (ToolkitPackaging.cmake) unless
# SOURCE_DATE_EPOCH names another, as Debian's package builds take it from
# their changelog. Nothing of a build's own time goes into its output.
set(TOOLKIT_RELEASE_EPOCH 1797422400)
set(toolkit_epoch_before "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} ${TOOLKIT_RELEASE_EPOCH})
string(TIMESTAMP TOOLKIT_RELEASE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${toolkit_epoch_before}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${CMAKE_BINARY_DIR}/doc/changelog @ONLY)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/doc/changelog.gz
  COMMAND sh -c "gzip -9n < \"$1\" > \"$2\"" sh ${CMAKE_BINARY_DIR}/doc/changelog
          ${CMAKE_BINARY_DIR}/doc/changelog.gz
  DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog
  VERBATIM)
add_custom_target(toolkit_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog.gz)
add_dependencies(toolkit_install_files toolkit_changelog)

function(toolkit_install_documents component)
  set(package ${TOOLKIT_PACKAGE_${component}})
  set(documents ${CMAKE_BINARY_DIR}/doc/copyright ${CMAKE_BINARY_DIR}/doc/changelog.gz)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${documents}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
  install(FILES ${documents} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}-dbgsym
          COMPONENT ${component}-debug)
endfunction()

# The ARM build's tarnwick goes into the board package: a board verifies what
# it installs.
if(TARGET tarnwick AND CMAKE_CROSSCOMPILING)
  toolkit_install_program(tarnwick board)
elseif(TARGET tarnwick)
  toolkit_install_program(tarnwick tarnwick)
  toolkit_install_documents(tarnwick)
endif()
foreach(program tintra nuvira)
  if(TARGET ${program})
    toolkit_install_program(${program} board)
  endif()
endforeach()
if(TARGET tintra OR TARGET nuvira)
  toolkit_install_documents(board)
endif()

# A static build's programs are checked as a board would run them: static,
# stripped, and under qemu-arm without any C library of the host's. The
# dynamic ARM build, when TOOLKIT_ARM_BUILD names one (the arm-static preset
# names build-arm) and it has been built, shows that the libraries are hidden
# in that check.
if(TOOLKIT_TESTS AND TOOLKIT_STATIC AND CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "arm")
  add_test(NAME board_copies
           COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/board_copies_test.sh ${CMAKE_BINARY_DIR}
                   ${TOOLKIT_ARM_BUILD})
endif()

# The host build checks what it installs: the tree itself, the manual pages
# (mandoc's lint) and the bash completions.
if(TOOLKIT_TESTS AND NOT CMAKE_CROSSCOMPILING AND NOT TOOLKIT_STATIC AND TARGET tarnwick)
  add_test(NAME install_tree
           COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/install_test.sh ${CMAKE_BINARY_DIR})
  # It installs from the whole build tree, as a package build does: alone,
  # with no other test at work in the tree meanwhile.
  set_tests_properties(install_tree PROPERTIES RUN_SERIAL TRUE)
  add_test(NAME manual_pages_lint
           COMMAND bash ${PROJECT_SOURCE_DIR}/man/lint_test.sh ${PROJECT_SOURCE_DIR}/man/tarnwick.1
                   ${PROJECT_SOURCE_DIR}/man/tintra.1 ${PROJECT_SOURCE_DIR}/man/nuvira.1)
  add_test(NAME bash_completions
           COMMAND bash ${PROJECT_SOURCE_DIR}/completions/completion_test.sh)
endif()

# scripts/preview.sh runs this build's tintra on its simulated board.
if(TOOLKIT_TESTS AND NOT CMAKE_CROSSCOMPILING AND NOT TOOLKIT_STATIC AND TARGET tintra AND TARGET boardsim)
  add_test(NAME preview_script
           COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/preview_test.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(preview_script PROPERTIES TIMEOUT 300)
endif()

# The commands that README.md and docs/ mark as runnable, run from a
# directory that stands for a clone's root with this build as its build/.
# Alone: the preview among them asks this build whether it is up to date.
if(TOOLKIT_TESTS AND NOT CMAKE_CROSSCOMPILING AND NOT TOOLKIT_STATIC AND TARGET tarnwick
   AND TARGET tintra AND TARGET boardsim)
  add_test(NAME documented_commands
           COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/docs_test.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(documented_commands PROPERTIES RUN_SERIAL TRUE TIMEOUT 900)
endif()
