# The version and the day it was released are those of the latest entry of
# the changelog, packaging/changelog, which says what changed in it: the
# program, its manual page and AppStream metainfo, the Debian package, the
# Windows program's resources, its zip and its installer all take them from
# there. Sets SHOWFLST_CHANGELOG_VERSION (1.2.3) and SHOWFLST_RELEASE_DATE
# (YYYY-MM-DD), and configures the build again when the changelog changes.
set(changelog_file ${CMAKE_CURRENT_LIST_DIR}/../packaging/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog_file})
file(STRINGS ${changelog_file} changelog_lines)

# Its first line: "showflst (1.2.3) unstable; urgency=medium".
list(GET changelog_lines 0 heading)
if(NOT heading MATCHES "^showflst \\(([0-9]+\\.[0-9]+\\.[0-9]+)\\) ")
    message(FATAL_ERROR "${changelog_file}: its first line names no version: ${heading}")
endif()
set(SHOWFLST_CHANGELOG_VERSION ${CMAKE_MATCH_1})

# The entry's last line: " -- NAME <ADDRESS>  Sun, 13 Dec 2026 12:00:00 +0000".
list(FILTER changelog_lines INCLUDE REGEX "^ -- ")
list(GET changelog_lines 0 signature)
if(NOT signature MATCHES "  [A-Z][a-z][a-z], ([0-9][0-9]?) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
    message(FATAL_ERROR "${changelog_file}: the latest entry's signature has no date: ${signature}")
endif()
set(day ${CMAKE_MATCH_1})
set(month_name ${CMAKE_MATCH_2})
set(year ${CMAKE_MATCH_3})
set(month_names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND month_names ${month_name} month)
if(month LESS 0)
    message(FATAL_ERROR "${changelog_file}: no such month: ${month_name}")
endif()
math(EXPR month "${month} + 1" OUTPUT_FORMAT DECIMAL)
if(month LESS 10)
    set(month 0${month})
endif()
string(REGEX REPLACE "^([1-9])$" "0\\1" day ${day})
set(SHOWFLST_RELEASE_DATE ${year}-${month}-${day})
