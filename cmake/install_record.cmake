# Run at the end of every install from this build folder (an install(CODE) rule of release.cmake,
# for all components): adds the files this install wrote to QIVPCX_INSTALL_RECORD, which the
# `uninstall` target reads. install_manifest.txt alone would not do: every install rewrites it,
# CPack's into its staging folder (QIVPCX_CPACK_STAGING) too, so after `--target package` it no
# longer names what `cmake --install` wrote. It also lists paths without DESTDIR, which the record
# puts in front of each.
set(destdir "$ENV{DESTDIR}")
foreach(root "${destdir}" "${CMAKE_INSTALL_PREFIX}")
  string(FIND "${root}" "${QIVPCX_CPACK_STAGING}" at)
  if(at EQUAL 0)
    return()  # CPack's install into its staging folder
  endif()
endforeach()
set(written ${CMAKE_INSTALL_MANIFEST_FILES})
if(NOT written)
  return()
endif()
if(destdir)
  list(TRANSFORM written PREPEND "${destdir}")
endif()
set(recorded "")
if(EXISTS "${QIVPCX_INSTALL_RECORD}")
  file(STRINGS "${QIVPCX_INSTALL_RECORD}" recorded)
endif()
list(APPEND recorded ${written})
list(REMOVE_DUPLICATES recorded)
list(JOIN recorded "\n" recorded)
file(WRITE "${QIVPCX_INSTALL_RECORD}" "${recorded}\n")
