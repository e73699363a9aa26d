# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) once it has staged the files to
# pack, before their record is written: with a certificate, signs the
# staged showflst.exe, for the installer and the zip alike. (makensis signs
# the uninstaller and the installer it writes.)
if(NOT CPACK_SHOWFLST_SIGN_CERTIFICATE)
    return()
endif()
file(GLOB_RECURSE programs LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*.exe")
list(FILTER programs INCLUDE REGEX "/showflst\\.exe$")
if(NOT programs)
    message(FATAL_ERROR "No showflst.exe to sign in ${CPACK_TEMPORARY_DIRECTORY}")
endif()
foreach(program IN LISTS programs)
    execute_process(COMMAND /bin/sh "${CPACK_SHOWFLST_SIGN_SCRIPT}" "${CPACK_SHOWFLST_SIGN_CERTIFICATE}"
                            "${CPACK_SHOWFLST_SIGN_KEY}" "${CPACK_SHOWFLST_SIGN_TIMESTAMP}" "${program}"
                    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
