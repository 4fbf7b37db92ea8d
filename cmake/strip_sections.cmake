# SPDX-License-Identifier: MIT
# At install time, after the install rules' own strip: removes the .comment
# and .note sections from the installed programs, as Debian's packaging does,
# when the install strips (cmake --install --strip, cpack with
# CPACK_STRIP_FILES). Given: PROGRAMS (relative to the prefix or absolute)
# and STRIP.
if(NOT CMAKE_INSTALL_DO_STRIP)
  return()
endif()
foreach(program IN LISTS PROGRAMS)
  if(NOT IS_ABSOLUTE "${program}")
    set(program "${CMAKE_INSTALL_PREFIX}/${program}")
  endif()
  execute_process(
    COMMAND "${STRIP}" --remove-section=.comment --remove-section=.note "$ENV{DESTDIR}${program}"
    RESULT_VARIABLE stripped ERROR_VARIABLE err)
  if(NOT stripped EQUAL 0)
    message(FATAL_ERROR "${STRIP} failed on $ENV{DESTDIR}${program}: ${err}")
  endif()
endforeach()
