# Debian packages through CPack, one set per build:
#
#   host build (native preset)  tarnwick, tarnwick-dbgsym          amd64
#   ARM build (arm preset)      tarnwick-board, tarnwick-board-dbgsym  armhf
#
# `cpack --config <build>/CPackConfig.cmake` (scripts/package.sh runs it for
# both builds) packages what the install rules of ToolkitInstall.cmake lay
# out under /usr. Dependencies on shared libraries are computed with
# dpkg-shlibdeps from the programs themselves.

# The board package ships the dynamic ARM build (docs/packaging.md tells why);
# the static build's programs are copied onto boards by hand.
if(TOOLKIT_STATIC)
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnwick)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The tarnwick toolkit developers")
set(CPACK_PACKAGE_CONTACT "${TOOLKIT_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES OFF)  # the install rules strip, keeping the debug information
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

if(CMAKE_CROSSCOMPILING)
  if(NOT CMAKE_SYSTEM_PROCESSOR STREQUAL "arm")
    message(STATUS "No Debian package for ${CMAKE_SYSTEM_PROCESSOR}")
    return()
  endif()
  set(toolkit_deb_architecture armhf)
  set(toolkit_deb_components board)
else()
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE toolkit_deb_architecture
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  set(toolkit_deb_components tarnwick)
endif()

set(CPACK_DEBIAN_TARNWICK_DESCRIPTION "sign and verify files with Ed25519 keys
tarnwick makes Ed25519 key pairs with a password-sealed secret key, signs
files whole or through their BLAKE2b-512 digest, and verifies the detached
signature files, whose trusted comment records when and under which name a
file was signed.")
set(CPACK_DEBIAN_BOARD_DESCRIPTION "SPI panel display and NV12 converter for an ARM board
tintra shows a coloured title and text lines, a test pattern or a picture on
a 240x240 ST7789 SPI panel through the Linux SPI and GPIO character devices,
or writes registers through /dev/mem and waits for a push button. nuvira
converts raw NV12 (or NV21) frames, one or a stream of them, into packed RGB.")

set(CPACK_COMPONENTS_ALL "")
foreach(component IN LISTS toolkit_deb_components)
  string(TOUPPER ${component} upper)
  set(package ${TOOLKIT_PACKAGE_${component}})
  list(APPEND CPACK_COMPONENTS_ALL ${component} ${component}-debug)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
  set(CPACK_DEBIAN_${upper}_PACKAGE_ARCHITECTURE ${toolkit_deb_architecture})

  # The debug information, as Debian's automatic -dbgsym packages carry it.
  # (The component is not called <component>-dbgsym: CPack uses that name for
  # a staging directory of its own.)
  set(CPACK_DEBIAN_${upper}-DEBUG_PACKAGE_NAME ${package}-dbgsym)
  set(CPACK_DEBIAN_${upper}-DEBUG_PACKAGE_ARCHITECTURE ${toolkit_deb_architecture})
  set(CPACK_DEBIAN_${upper}-DEBUG_PACKAGE_SECTION debug)
  set(CPACK_DEBIAN_${upper}-DEBUG_PACKAGE_DEPENDS "${package} (= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_${upper}-DEBUG_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_${upper}-DEBUG_DESCRIPTION "debug symbols for ${package}")
endforeach()

# cpack stamps every file of a package with SOURCE_DATE_EPOCH when it is
# set; else with the release's date, never the time of the build.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake CONTENT
"if(\"\$ENV{SOURCE_DATE_EPOCH}\" STREQUAL \"\")
  set(ENV{SOURCE_DATE_EPOCH} @TOOLKIT_RELEASE_EPOCH@)
endif()
" @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake)

include(CPack)
