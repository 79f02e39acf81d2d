# The checks of what a build delivers, beside the programs' own tests: the
# static board copies, the installed tree, the manual pages, the bash
# completions, the preview script and the commands the documents mark as
# runnable. Included after the install rules, whose targets and files they
# check.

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

# The sources' layout (.clang-format) and the tests the documents cite by
# name: once, in the host build.
if(TOOLKIT_TESTS AND NOT CMAKE_CROSSCOMPILING AND NOT TOOLKIT_STATIC)
  add_test(NAME source_format COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/format_test.sh)
  add_test(NAME cited_tests COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/cited_tests_test.sh)
endif()
