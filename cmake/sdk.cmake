# The host SDK that `cmake --install` adds beside the plug-in: the headers of the C interface under
# include/qivPcx/ (kept in their folders, so that they include each other by the same paths as in
# this tree), a CMake package and a pkg-config file. Hosts include "plugin/plugin.h" and
# "host/platform.h" with include/qivPcx on their include path.
#
# Expects QIVPCX_SDK_HEADERS (paths relative to the top folder) and QIVPCX_INSTALL_PLUGINDIR (where
# the plug-in and the platform library are installed, relative to the prefix).
include(CMakePackageConfigHelpers)

set(qivpcx_sdk_includedir ${CMAKE_INSTALL_INCLUDEDIR}/qivPcx)
set(qivpcx_sdk_cmakedir ${CMAKE_INSTALL_LIBDIR}/cmake/qivPcx)
set(qivpcx_sdk_pkgconfigdir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# What a host links to load the plug-in: the library that has dlopen where the C library lacks it
# (glibc before 2.34: -ldl), nothing where the C library has it (glibc 2.34 and later, musl, the
# BSDs). Asked of this machine's C library, the one the installed binaries are built against.
set(qivpcx_sdk_loader_libraries "")
if(NOT WIN32)
  include(CheckSymbolExists)
  check_symbol_exists(dlopen dlfcn.h QIVPCX_DLOPEN_IN_C_LIBRARY)
  if(NOT QIVPCX_DLOPEN_IN_C_LIBRARY)
    set(qivpcx_sdk_loader_libraries ${CMAKE_DL_LIBS})
  endif()
endif()
list(TRANSFORM qivpcx_sdk_loader_libraries PREPEND -l OUTPUT_VARIABLE qivpcx_pc_libs)
list(JOIN qivpcx_pc_libs " " qivpcx_pc_libs)

add_library(qivPcxHeaders INTERFACE)
add_library(qivPcx::headers ALIAS qivPcxHeaders)
target_sources(qivPcxHeaders INTERFACE
  FILE_SET HEADERS BASE_DIRS ${PROJECT_SOURCE_DIR} FILES ${QIVPCX_SDK_HEADERS})
target_link_libraries(qivPcxHeaders INTERFACE ${qivpcx_sdk_loader_libraries})
set_target_properties(qivPcxHeaders PROPERTIES EXPORT_NAME headers)
install(TARGETS qivPcxHeaders EXPORT qivPcxTargets
        FILE_SET HEADERS DESTINATION ${qivpcx_sdk_includedir} COMPONENT dev
        INCLUDES DESTINATION ${qivpcx_sdk_includedir})
install(EXPORT qivPcxTargets NAMESPACE qivPcx:: DESTINATION ${qivpcx_sdk_cmakedir} COMPONENT dev)

# The package: the headers' target and the paths of the two binaries a host loads. The file names
# come from the targets (file(GENERATE) evaluates them), the folders from the install layout.
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/qivPcxConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/sdk/qivPcxConfig.cmake.in
  INSTALL_DESTINATION ${qivpcx_sdk_cmakedir}
  PATH_VARS QIVPCX_INSTALL_PLUGINDIR)
file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/sdk/qivPcxConfig.cmake
  INPUT ${CMAKE_CURRENT_BINARY_DIR}/sdk/qivPcxConfig.cmake.in)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/sdk/qivPcxConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/sdk/qivPcxConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/sdk/qivPcxConfigVersion.cmake
        DESTINATION ${qivpcx_sdk_cmakedir} COMPONENT dev)

# pkg-config: every path follows from the folder the .pc file is installed in, so the installed
# tree can be moved (or installed with --prefix) and still be found.
if(IS_ABSOLUTE "${qivpcx_sdk_pkgconfigdir}")
  set(qivpcx_pc_prefix "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH qivpcx_pc_up /prefix/${qivpcx_sdk_pkgconfigdir} /prefix)
  string(REGEX REPLACE "/$" "" qivpcx_pc_up "${qivpcx_pc_up}")
  set(qivpcx_pc_prefix "\${pcfiledir}/${qivpcx_pc_up}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/qivPcx.pc.in ${CMAKE_CURRENT_BINARY_DIR}/sdk/qivPcx.pc.in @ONLY)
file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/sdk/qivPcx.pc
  INPUT ${CMAKE_CURRENT_BINARY_DIR}/sdk/qivPcx.pc.in)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/sdk/qivPcx.pc DESTINATION ${qivpcx_sdk_pkgconfigdir} COMPONENT dev)
