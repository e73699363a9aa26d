# Run by CPack for each package it makes (CPACK_PROJECT_CONFIG_FILE): the
# installer leaves out the zip's read-me for portable use, installed as the
# component "portable"; everything else is the unnamed component.
if(CPACK_GENERATOR STREQUAL "NSIS")
    list(TRANSFORM CPACK_INSTALL_CMAKE_PROJECTS REPLACE "^ALL$" "Unspecified")
endif()
