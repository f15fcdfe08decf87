# SPDX-License-Identifier: MIT
# Run by cpack once it has made the packages: the members of each .deb's ar
# archive (debian-binary, control.tar.*, data.tar.*) get the mode dpkg-deb
# gives them, 100644, where cpack wrote the mode of its temporary files,
# which follows the umask. The ar headers are text, 60 bytes each: the mode
# is 8 characters at 40 (octal digits, then blanks), the member's size 10 at
# 48 (decimal); a member's data is padded to an even length.
set(mode "100644  ")
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  file(SIZE ${deb} size)
  file(READ ${deb} magic LIMIT 8)
  if(NOT magic STREQUAL "!<arch>\n")
    message(FATAL_ERROR "${deb} is not an ar archive")
  endif()
  set(offset 8)
  while(offset LESS size)
    file(READ ${deb} header OFFSET ${offset} LIMIT 60)
    string(SUBSTRING "${header}" 48 12 tail)
    if(NOT tail MATCHES "^([0-9]+) *`\n$")
      message(FATAL_ERROR "${deb}: no ar member header at byte ${offset}")
    endif()
    set(length ${CMAKE_MATCH_1})
    string(SUBSTRING "${header}" 40 8 old)
    if(NOT old STREQUAL mode)
      math(EXPR at "${offset} + 40")
      execute_process(COMMAND printf "${mode}" COMMAND dd of=${deb} bs=1 seek=${at} conv=notrunc status=none
                      RESULTS_VARIABLE status)
      if(NOT status STREQUAL "0;0")
        message(FATAL_ERROR "${deb}: cannot set the mode of the ar member at byte ${offset}")
      endif()
    endif()
    math(EXPR offset "${offset} + 60 + ${length} + ${length} % 2")
  endwhile()
endforeach()
