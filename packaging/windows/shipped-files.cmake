# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) once it has staged the files to
# pack: for the NSIS installer, writes shipped-files.nsh beside the staged
# folder, which lists what the install holds, so that the installer can
# replace it file by file, all or none, and the uninstaller remove exactly
# it:
#   SHIPPED_KILOBYTES          their size, for Apps & features
#   ForEachShippedFile MACRO   MACRO applied to each file, the uninstaller
#                              included, by its path in the install
#   ForEachShippedFolder MACRO MACRO applied to each folder, deepest first
if(NOT CPACK_GENERATOR STREQUAL "NSIS")
    return()
endif()

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${CPACK_TEMPORARY_DIRECTORY}" "${CPACK_TEMPORARY_DIRECTORY}/*")
list(SORT files)
set(bytes 0)
set(folders "")
set(file_lines "")
foreach(file IN LISTS files)
    file(SIZE "${CPACK_TEMPORARY_DIRECTORY}/${file}" size)
    math(EXPR bytes "${bytes} + ${size}")
    string(REPLACE "/" "\\" windows_name "${file}")
    string(APPEND file_lines "  !insertmacro \${MACRO} \"${windows_name}\"\n")
    get_filename_component(folder "${file}" DIRECTORY)
    while(folder)
        list(APPEND folders "${folder}")
        get_filename_component(folder "${folder}" DIRECTORY)
    endwhile()
endforeach()
string(APPEND file_lines "  !insertmacro \${MACRO} \"Uninstall.exe\"\n")

# Deepest first: a folder is removed only once the folders in it are.
list(REMOVE_DUPLICATES folders)
list(SORT folders ORDER DESCENDING)
set(folder_lines "")
foreach(folder IN LISTS folders)
    string(REPLACE "/" "\\" windows_name "${folder}")
    string(APPEND folder_lines "  !insertmacro \${MACRO} \"${windows_name}\"\n")
endforeach()

math(EXPR kilobytes "(${bytes} + 1023) / 1024")
file(WRITE "${CPACK_TOPLEVEL_DIRECTORY}/shipped-files.nsh"
     "; Written by packaging/windows/shipped-files.cmake: the files the install holds.\n"
     "!define SHIPPED_KILOBYTES ${kilobytes}\n"
     "!macro ForEachShippedFile MACRO\n${file_lines}!macroend\n"
     "!macro ForEachShippedFolder MACRO\n${folder_lines}!macroend\n")
