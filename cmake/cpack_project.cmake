# Read by cpack for each generator (CPACK_PROJECT_CONFIG_FILE). Each Debian package's description
# (CPACK_COMPONENT_<NAME>_DESCRIPTION) starts with its own synopsis line; without the project's
# summary CPack does not put that one in front of both.
if(CPACK_GENERATOR STREQUAL "DEB")
  unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
endif()
