# SPDX-License-Identifier: MIT
# The check that the manual pages write their commands as the documentation
# does must catch what it is there for: the tree passes it, and each fault
# planted in a copy of the pages and the documentation fails it with its
# own line.
#   cmake -DSOURCE_DIR=<top> -DSCRATCH=<dir> -P cmake/check_page_commands_test.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/judge_check.cmake)
set(failures "")

# A copy of the tree's pages and documentation with `old` in `file` (which
# must hold it) made `new`; `want` empty: it must pass, else fail with that
# line among its output.
function(check what file old new want)
  file(REMOVE_RECURSE ${SCRATCH})
  file(MAKE_DIRECTORY ${SCRATCH})
  file(COPY ${SOURCE_DIR}/README.md ${SOURCE_DIR}/docs ${SOURCE_DIR}/man DESTINATION ${SCRATCH})
  if(NOT file STREQUAL "")
    file(READ ${SCRATCH}/${file} text)
    string(FIND "${text}" "${old}" at)
    if(at EQUAL -1)
      list(APPEND failures "${what}: ${file} holds no '${old}' to change")
      set(failures "${failures}" PARENT_SCOPE)
      return()
    endif()
    string(REPLACE "${old}" "${new}" text "${text}")
    file(WRITE ${SCRATCH}/${file} "${text}")
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${SCRATCH} -P ${SOURCE_DIR}/cmake/check_page_commands.cmake
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  judge_check("${what}" "${result}" "${out}${err}" "${want}")
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

check("the tree" "" "" "" "")
# A quoted command of a page: the sed that doubles the CR of a CR LF line.
check("a page's sed" man/brelna.1 "\\er*$/\\er/" "$/\\er/"
      "brelna(1) shows 'sed -i 's/$/\\r/' BRELNA.CFG', the documentation 'sed -i 's/\\r*$/\\r/' BRELNA.CFG'")
# A line of a .nf block, with the page's @BINDIR@ read as /usr/bin.
check("a page's crontab line" man/brelna-run.1 "\\-\\-quiet \\-\\-keep\\-bulletin @BINDIR@"
      "\\-\\-keep\\-bulletin @BINDIR@"
      "brelna-run(1) shows '30 2 * * *  cd /srv/bbs && /usr/bin/brelna-run --keep-bulletin /usr/bin/brelna'")
# A unit's setting, changed on the documentation's side.
check("a drop-in's setting" docs/scheduling.md "ReadWritePaths=/srv/www/bulletin" "ReadWritePaths=/srv/www/other"
      "brelna(1) shows 'ReadWritePaths=/srv/www/bulletin', the documentation")
# An option left out of a command.
check("an option left out" man/brelna-run.1 "systemctl enable \\-\\-now brelna@" "systemctl enable brelna@"
      "brelna-run(1) shows 'systemctl enable brelna@$(systemd-escape --path /srv/bbs).timer'")

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "The check of the pages' commands let faults through:\n  ${text}")
endif()
message(STATUS "The check of the pages' commands passes the tree and fails each planted fault")
