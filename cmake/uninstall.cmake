# cmake -DQIVPCX_INSTALL_RECORD=<build>/installed_files.txt -P uninstall.cmake (the `uninstall`
# target): removes every file that `cmake --install` from that build folder wrote (the record lists
# them with their full paths, DESTDIR included; install_record.cmake keeps it), then the folders of
# our own that this leaves empty: those named qivPcx, qivpcx or qivpcx-dev and the folders inside
# them. Folders the install shares with other software (bin/, lib/, share/man/man1/) stay, even
# when empty. The record goes last, so that a second uninstall says there is nothing to remove.
if(NOT EXISTS "${QIVPCX_INSTALL_RECORD}")
  message(FATAL_ERROR "uninstall: ${QIVPCX_INSTALL_RECORD} is missing: nothing has been installed from "
                      "this build folder since the last uninstall")
endif()
file(STRINGS "${QIVPCX_INSTALL_RECORD}" installed)
set(removed 0)
set(folders "")
foreach(path IN LISTS installed)
  if(EXISTS "${path}" OR IS_SYMLINK "${path}")
    file(REMOVE "${path}")
    math(EXPR removed "${removed} + 1")
  endif()
  # Every folder above the file, up to the topmost one of ours.
  get_filename_component(folder "${path}" DIRECTORY)
  while(folder MATCHES "/qiv[Pp]cx(-dev)?(/|$)")
    list(APPEND folders "${folder}")
    get_filename_component(folder "${folder}" DIRECTORY)
  endwhile()
endforeach()
# Deepest first, so that a folder emptied by removing its subfolders goes too.
list(REMOVE_DUPLICATES folders)
list(SORT folders ORDER DESCENDING)
foreach(folder IN LISTS folders)
  file(GLOB left LIST_DIRECTORIES true "${folder}/*")
  if(IS_DIRECTORY "${folder}" AND NOT left)
    file(REMOVE_RECURSE "${folder}")
  endif()
endforeach()
file(REMOVE "${QIVPCX_INSTALL_RECORD}")
list(LENGTH installed listed)
message(STATUS "uninstall: removed ${removed} of the ${listed} files installed from this build folder")
