# What a release carries beside the binaries and the SDK, and how it is packed:
#   - the licence as each package's copyright file, and a Debian change log entry, both taken from
#     LICENSE and from CHANGELOG.md's first section (which must name PROJECT_VERSION);
#   - pcxtool's manual page (doc/pcxtool.1, compressed) and bash completion (doc/pcxtool-completion.bash);
#   - the example hosts, with the SDK;
#   - an `uninstall` target that removes what `cmake --install` wrote (as install_manifest.txt
#     lists it, kept in installed_files.txt);
#   - CPack: Debian packages split as Debian splits a library (qivpcx: what runs; qivpcx-dev: what a
#     host author builds with), their dependencies from dpkg-shlibdeps, and a .tar.gz of the same tree.
#       cmake --build --preset release --target package   ->  build/release/packages/
#
# Components: runtime and dev (the install rules in CMakeLists.txt, cmake/sdk.cmake and tool/).
set(qivpcx_doc_runtime ${CMAKE_INSTALL_DATADIR}/doc/qivpcx)
set(qivpcx_doc_dev ${CMAKE_INSTALL_DATADIR}/doc/qivpcx-dev)
set(qivpcx_release_dir ${PROJECT_BINARY_DIR}/release)
set(QIVPCX_PACKAGE_CONTACT "the qivPcx authors <qivpcx@example.org>" CACHE STRING
    "Maintainer of the Debian packages, also where SECURITY.md sends reports")

# ---- CHANGELOG.md's newest section: "## VERSION — YYYY-MM-DD" and its first paragraph ---------
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/LICENSE)
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md qivpcx_changelog_lines ENCODING UTF-8)
set(qivpcx_release_heading "")
set(qivpcx_release_summary "")
foreach(line IN LISTS qivpcx_changelog_lines)
  if(line MATCHES "^## ")
    if(qivpcx_release_heading)
      break()
    endif()
    set(qivpcx_release_heading "${line}")
  elseif(qivpcx_release_heading AND line MATCHES "^[^#]" AND NOT qivpcx_release_summary)
    set(qivpcx_release_summary "${line}")
  endif()
endforeach()
if(NOT qivpcx_release_heading MATCHES "^## ([0-9.]+) .* ([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])$")
  message(FATAL_ERROR "CHANGELOG.md: the first section's heading is not \"## VERSION — YYYY-MM-DD\": "
                      "${qivpcx_release_heading}")
endif()
set(qivpcx_release_version ${CMAKE_MATCH_1})
set(qivpcx_release_date ${CMAKE_MATCH_2})
if(NOT qivpcx_release_version VERSION_EQUAL PROJECT_VERSION)
  message(FATAL_ERROR "CHANGELOG.md's newest section is ${qivpcx_release_version}, the project is "
                      "${PROJECT_VERSION}: add a section for ${PROJECT_VERSION}")
endif()

# ---- Documents, compressed as Debian keeps them (gzip -9n: no name, no time, the same bytes) ---
find_program(QIVPCX_GZIP gzip)
set(qivpcx_release_outputs "")
# qivpcx_gzip(SOURCE OUTPUT): OUTPUT (without .gz) from SOURCE, compressed at build time.
function(qivpcx_gzip source output)
  add_custom_command(OUTPUT ${output}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${output}
    COMMAND ${QIVPCX_GZIP} -9nf ${output}
    DEPENDS ${source} VERBATIM)
  set(qivpcx_release_outputs ${qivpcx_release_outputs} ${output}.gz PARENT_SCOPE)
endfunction()

if(NOT WIN32 AND QIVPCX_GZIP)
  # The copyright file: the licence with its SPDX identifier, and a notice with the years (from
  # the first commit's to the release's), which Debian asks of it.
  string(SUBSTRING "${qivpcx_release_date}" 0 4 qivpcx_release_year)
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE qivpcx_license_text)
  file(WRITE ${qivpcx_release_dir}/copyright
    "qivPcx: the qivPcx.fll PCX plug-in, the libqivPltfm.so stand-in, the host SDK and pcxtool.\n\n"
    "Copyright 2026-${qivpcx_release_year} the qivPcx authors\n"
    "SPDX-License-Identifier: ${QIVPCX_LICENSE}\n\n"
    "${qivpcx_license_text}")
  # The Debian change log: one entry, the release's, dated as CHANGELOG.md dates it.
  execute_process(COMMAND date -u -R -d "${qivpcx_release_date} 00:00:00 UTC"
                  OUTPUT_VARIABLE qivpcx_release_rfc2822 OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
  file(WRITE ${qivpcx_release_dir}/changelog.Debian
    "qivpcx (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
    "  * ${qivpcx_release_summary} CHANGELOG.md in the source tree has what it holds.\n\n"
    " -- ${QIVPCX_PACKAGE_CONTACT}  ${qivpcx_release_rfc2822}\n")
  # A native package (no Debian revision) keeps its change log as changelog.gz.
  qivpcx_gzip(${qivpcx_release_dir}/changelog.Debian ${qivpcx_release_dir}/changelog)
  foreach(component runtime dev)
    install(FILES ${qivpcx_release_dir}/copyright ${qivpcx_release_dir}/changelog.gz
            DESTINATION ${qivpcx_doc_${component}} COMPONENT ${component})
  endforeach()

  if(TARGET pcxtool)
    qivpcx_gzip(${PROJECT_SOURCE_DIR}/doc/pcxtool.1 ${qivpcx_release_dir}/pcxtool.1)
    install(FILES ${qivpcx_release_dir}/pcxtool.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
    # Where bash-completion looks for it, relative to the prefix: /usr/share/... from the package,
    # <prefix>/share/... (on XDG_DATA_DIRS, or beside <prefix>/bin) from cmake --install.
    install(FILES ${PROJECT_SOURCE_DIR}/doc/pcxtool-completion.bash
            DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME pcxtool
            COMPONENT runtime)
  endif()
  add_custom_target(qivPcxReleaseDocuments ALL DEPENDS ${qivpcx_release_outputs})
endif()

# The example hosts, as a host author copies them out of the installed tree.
install(FILES ${PROJECT_SOURCE_DIR}/examples/CMakeLists.txt ${PROJECT_SOURCE_DIR}/examples/example_host.h
              ${PROJECT_SOURCE_DIR}/examples/read_pcx.c ${PROJECT_SOURCE_DIR}/examples/write_pcx.c
        DESTINATION ${qivpcx_doc_dev}/examples COMPONENT dev)

# ---- uninstall: every file cmake --install wrote from this build folder ----------------------
set(qivpcx_install_record ${PROJECT_BINARY_DIR}/installed_files.txt)
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DQIVPCX_INSTALL_RECORD=${qivpcx_install_record}
          -P ${CMAKE_CURRENT_LIST_DIR}/uninstall.cmake
  COMMENT "Removing the files that cmake --install wrote from this build folder" VERBATIM)

# ---- CPack ------------------------------------------------------------------------------------
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_PACKAGE_VENDOR "the qivPcx authors")
set(CPACK_PACKAGE_CONTACT "${QIVPCX_PACKAGE_CONTACT}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack_project.cmake)
# The tarball: the whole tree (both components) under qivPcx-VERSION-Linux/, to unpack anywhere.
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_COMPONENTS_ALL runtime dev)
set(CPACK_COMPONENT_DEV_DEPENDS runtime)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)  # qivpcx-dev depends on qivpcx of its own version
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The plug-in finds the platform library beside it ($ORIGIN), in the package's own folder.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_INSTALL_FULL_LIBDIR}/qivPcx)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME qivpcx)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION graphics)
# pcxtool opens libspng and zlib with dlopen the first time a PNG is read or written, so the
# loader's records that dpkg-shlibdeps reads do not name them: the two libraries are given here,
# by the names of their Debian packages (the sonames in tool/spng_library.cpp).
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libspng0, zlib1g")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME qivpcx-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "PCX image codec plug-in and the pcxtool converter
qivPcx.fll is an image-format plug-in: a dynamic library that a host imaging
application loads to read and write PCX files. It reads every common layout
(monochrome, 16 and 256 colours, grey, true colour) and writes four of them.

This package holds the plug-in and libqivPltfm.so, a stand-in for the host's
platform library, under the library folder's qivPcx/, and pcxtool, a
command-line host that converts PCX and DCX files to and from PNG and netpbm,
one file or thousands, with its manual page and bash completion.")
set(CPACK_COMPONENT_DEV_DESCRIPTION "PCX image codec plug-in: host SDK and example hosts
The C interface of the qivPcx.fll plug-in for programs that load it: the
headers (valid C11 and C++), a CMake package (find_package(qivPcx)) and a
pkg-config file (qivPcx) that give the installed plug-in's paths, and two
example hosts in C that read and write PCX files through the plug-in.")
include(CPack)

# The last install rule (rules run in the order they are declared, subfolders' included): adds what
# this install wrote to the uninstall target's record.
install(CODE "set(QIVPCX_INSTALL_RECORD \"${qivpcx_install_record}\")
set(QIVPCX_CPACK_STAGING \"${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/\")
include(\"${CMAKE_CURRENT_LIST_DIR}/install_record.cmake\")" ALL_COMPONENTS)
