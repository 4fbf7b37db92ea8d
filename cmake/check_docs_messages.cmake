# SPDX-License-Identifier: MIT
# The documented tables of messages against the program's own list of them
# (failureCodes(), printed by the built failure_messages): every message has
# a row in the table of messages ("| message | when |", docs/messages.md) and
# one in the wrapper's table of hints ("| message | hint |",
# docs/scheduling.md), none has two, and no row
# of those tables or of the table of what a failure leaves behind names a
# message that the program does not have. A row may name several messages,
# joined by ", ".
# The pages are read as one text, so a table may move between them.
#   cmake "-DPAGES=<page>;<page>" -DMESSAGES_PROGRAM=<failure_messages> -P cmake/check_docs_messages.cmake
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND ${MESSAGES_PROGRAM} RESULT_VARIABLE printed OUTPUT_VARIABLE codes_text)
string(STRIP "${codes_text}" codes_text)
string(REPLACE "\n" ";" codes "${codes_text}")
if(NOT printed EQUAL 0 OR codes STREQUAL "")
  message(FATAL_ERROR "${MESSAGES_PROGRAM} (${printed}) printed no messages")
endif()
set(pages "")
foreach(page IN LISTS PAGES)
  file(READ "${page}" text)
  string(APPEND pages "${text}\n")
endforeach()
# Bytes that a CMake list would take for its own.
string(REPLACE ";" "<semicolon>" pages "${pages}")
string(REPLACE "[" "<open>" pages "${pages}")
string(REPLACE "]" "<close>" pages "${pages}")

set(faults "")

# The messages named by the first column of the table under `header`, in
# the order of the rows, each as often as it is named; `skip` is a regular
# expression for first columns that name no message.
function(table_messages var header skip)
  string(FIND "${pages}" "\n${header}\n" start)
  if(start EQUAL -1)
    set(faults "${faults}the pages have no table '${header}'\n" PARENT_SCOPE)
    set(${var} "" PARENT_SCOPE)
    return()
  endif()
  string(LENGTH "\n${header}\n" skip_length)
  math(EXPR start "${start} + ${skip_length}")
  string(SUBSTRING "${pages}" ${start} -1 rest)
  string(REPLACE "\n" ";" lines "${rest}")
  set(names "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^\\|[-|]+\\|$")
      continue()
    endif()
    if(NOT line MATCHES "^\\| ([^|]*[^ |]) \\|")
      break()
    endif()
    set(first "${CMAKE_MATCH_1}")
    if(NOT skip STREQUAL "" AND first MATCHES "${skip}")
      continue()
    endif()
    string(REPLACE ", " ";" named "${first}")
    list(APPEND names ${named})
  endforeach()
  if(names STREQUAL "")
    set(faults "${faults}the table '${header}' has no rows\n" PARENT_SCOPE)
  endif()
  set(${var} "${names}" PARENT_SCOPE)
endfunction()

# Every message once in the table, nothing else in it.
function(check_complete names what)
  foreach(code IN LISTS codes)
    list(FIND names "${code}" at)
    if(at EQUAL -1)
      set(faults "${faults}${what} has no row for '${code}'\n")
    else()
      list(REMOVE_AT names ${at})
    endif()
  endforeach()
  # What is left names no message of the program, or one a second time.
  foreach(name IN LISTS names)
    if(name IN_LIST codes)
      set(faults "${faults}${what} names '${name}' in two rows\n")
    else()
      set(faults "${faults}${what} names '${name}', which is no message of the program\n")
    endif()
  endforeach()
  set(faults "${faults}" PARENT_SCOPE)
endfunction()

table_messages(messages "| message | when |" "")
check_complete("${messages}" "the table of messages")
table_messages(hints "| message | hint |" "")
check_complete("${hints}" "the wrapper's table of hints")
# Not every message has a row of its own there (some never touch the
# bulletin), but each row names messages of the program, or none (a run
# ended by a signal).
table_messages(left "| message | the old bulletin | with `brelna-run --keep-bulletin` |" "^none: ")
foreach(name IN LISTS left)
  if(NOT name IN_LIST codes)
    string(APPEND faults "the table of what a failure leaves behind names '${name}', which is no message of the program\n")
  endif()
endforeach()

if(NOT faults STREQUAL "")
  # As written, one fault a line (FATAL_ERROR would wrap them).
  message("The documented tables of messages against the program's:\n${faults}")
  message(FATAL_ERROR "The documented tables of messages do not match the program's")
endif()
list(LENGTH codes count)
message(STATUS "The documented tables give each of the program's ${count} messages a row and a hint")
