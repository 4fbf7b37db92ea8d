# SPDX-License-Identifier: MIT
# The check of the documented tables of messages must catch what it is there
# for: the pages pass it, and each fault planted in a copy fails it with its
# own line. The copy is the pages joined into one, as the check reads them.
#   cmake -DSOURCE_DIR=<top> "-DPAGES=<page>;<page>" -DMESSAGES_PROGRAM=<failure_messages> -DSCRATCH=<dir> -P cmake/check_docs_messages_test.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/judge_check.cmake)

file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})
set(pages "")
foreach(page IN LISTS PAGES)
  file(READ "${page}" text)
  string(APPEND pages "${text}\n")
endforeach()
set(failures "")

# Checks `text` as the pages; `want` empty: it must pass, else it must fail
# with that line among its output.
function(run_check what text want)
  file(WRITE ${SCRATCH}/pages.md "${text}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DPAGES=${SCRATCH}/pages.md -DMESSAGES_PROGRAM=${MESSAGES_PROGRAM}
            -P ${SOURCE_DIR}/cmake/check_docs_messages.cmake
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  judge_check("${what}" "${result}" "${out}${err}" "${want}")
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

# Replaces `old`, which the pages must hold once, by `new` in a copy.
function(plant what old new want)
  string(FIND "${pages}" "${old}" at)
  if(at EQUAL -1)
    list(APPEND failures "${what}: the pages hold no '${old}' to change")
  else()
    string(REPLACE "${old}" "${new}" planted "${pages}")
    run_check("${what}" "${planted}" "${want}")
  endif()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

run_check("the pages" "${pages}" "")

# A message without its row in the table of messages.
string(REGEX MATCH "\n\\| Disk full \\| the disk[^\n]*" row "${pages}")
plant("a missing row" "${row}" "" "the table of messages has no row for 'Disk full'")
# One of several messages of a row left out.
plant("a message left out of a row" "| Division by zero, Device fault, Out of paper | never"
      "| Division by zero, Out of paper | never" "the table of messages has no row for 'Device fault'")
# A message without its hint.
string(REGEX MATCH "\n\\| Disk full \\| the file system[^\n]*" row "${pages}")
plant("a missing hint" "${row}" "" "the wrapper's table of hints has no row for 'Disk full'")
# A row that names a message the program does not have.
plant("a message that is no code" "| Disk full | the disk" "| Disk full, Out of memory | the disk"
      "the table of messages names 'Out of memory', which is no message of the program")
plant("a misspelt message where a failure leaves the bulletin" "| Overflow, Type mismatch | untouched"
      "| Overflow, Type Mismatch | untouched"
      "the table of what a failure leaves behind names 'Type Mismatch', which is no message of the program")
# A message in two rows.
plant("a message twice" "| Disk full | the disk" "| Overflow | twice |\n| Disk full | the disk"
      "the table of messages names 'Overflow' in two rows")

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "The check of the documented messages let faults through:\n  ${text}")
endif()
message(STATUS "The check of the documented messages passes the pages and fails each planted fault")
