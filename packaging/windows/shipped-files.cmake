# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) once it has staged the files to
# pack: for the NSIS installer, writes the record of the install,
# installed-files.txt, into the staged folder, and shipped-files.nsh beside
# it, which lists the same files for the installer's script:
#   SHIPPED_KILOBYTES          their size, for Apps & features
#   ForEachShippedFile MACRO   MACRO applied to each file, the uninstaller
#                              and the record included, by its path in the
#                              install
#   ForEachShippedFolder MACRO MACRO applied to each folder, deepest first
#   RECORD                     the record's path here, which the uninstaller
#                              also carries, for an install that lost it
# The record lists each file, then each folder (with a trailing '\'),
# deepest first, one a line in Windows' terms and line ends: the installer
# replaces, and the uninstaller removes, what an install's record lists and
# nothing else.
if(NOT CPACK_GENERATOR STREQUAL "NSIS")
    return()
endif()

set(record_name installed-files.txt)
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${CPACK_TEMPORARY_DIRECTORY}" "${CPACK_TEMPORARY_DIRECTORY}/*")
list(REMOVE_ITEM files ${record_name})
list(APPEND files Uninstall.exe ${record_name})
list(SORT files)
set(folders "")
set(file_lines "")
set(record_lines "")
foreach(file IN LISTS files)
    # The installer reads the record in the system's code page.
    if(NOT file MATCHES "^[ -~]+$")
        message(FATAL_ERROR "A shipped file's name is not in ASCII: ${file}")
    endif()
    string(REPLACE "/" "\\" windows_name "${file}")
    string(APPEND file_lines "  !insertmacro \${MACRO} \"${windows_name}\"\n")
    string(APPEND record_lines "${windows_name}\r\n")
    get_filename_component(folder "${file}" DIRECTORY)
    while(folder)
        list(APPEND folders "${folder}")
        get_filename_component(folder "${folder}" DIRECTORY)
    endwhile()
endforeach()

# Deepest first: a folder is removed only once the folders in it are.
list(REMOVE_DUPLICATES folders)
list(SORT folders ORDER DESCENDING)
set(folder_lines "")
foreach(folder IN LISTS folders)
    string(REPLACE "/" "\\" windows_name "${folder}")
    string(APPEND folder_lines "  !insertmacro \${MACRO} \"${windows_name}\"\n")
    string(APPEND record_lines "${windows_name}\\\r\n")
endforeach()

set(record "${CPACK_TEMPORARY_DIRECTORY}/${record_name}")
file(WRITE "${record}"
     "; ${CPACK_PACKAGE_NAME} ${CPACK_PACKAGE_VERSION}: the files of this install, which its uninstaller removes\r\n"
     "${record_lines}")

# In kilobytes: what is staged, the record included (the uninstaller's own
# size is added at install time).
set(bytes 0)
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(file IN LISTS staged)
    file(SIZE "${file}" size)
    math(EXPR bytes "${bytes} + ${size}")
endforeach()
math(EXPR kilobytes "(${bytes} + 1023) / 1024")
file(WRITE "${CPACK_TOPLEVEL_DIRECTORY}/shipped-files.nsh"
     "; Written by packaging/windows/shipped-files.cmake: the files the install holds.\n"
     "!define SHIPPED_KILOBYTES ${kilobytes}\n"
     "!define RECORD \"${record}\"\n"
     "!macro ForEachShippedFile MACRO\n${file_lines}!macroend\n"
     "!macro ForEachShippedFolder MACRO\n${folder_lines}!macroend\n")
