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
