# SPDX-License-Identifier: MIT
# The check of the documentation's links must catch what it is there for:
# the tree passes it, and a link planted in a copy that leads to no file,
# or to no heading of its file, fails it with its own line.
#   cmake -DSOURCE_DIR=<top> -DSCRATCH=<dir> -P cmake/check_doc_links_test.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/judge_check.cmake)
set(failures "")

# A copy of the README, docs/ and LICENSE with `text` added to the end of
# `file` (none: as they are), checked.
function(check what file text want)
  file(REMOVE_RECURSE ${SCRATCH})
  file(MAKE_DIRECTORY ${SCRATCH})
  file(COPY ${SOURCE_DIR}/README.md ${SOURCE_DIR}/LICENSE ${SOURCE_DIR}/docs DESTINATION ${SCRATCH})
  if(NOT file STREQUAL "")
    file(APPEND ${SCRATCH}/${file} "${text}")
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${SCRATCH} -P ${SOURCE_DIR}/cmake/check_doc_links.cmake
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  judge_check("${what}" "${result}" "${out}${err}" "${want}")
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

check("the tree" "" "" "")
check("a page that is not there" README.md "\nSee [the lost page](docs/lost.md).\n"
      "README.md: the link to docs/lost.md leads to no file")
check("a heading that is not there" docs/glossary.md "\nSee [the owner](security.md#as-the-owner).\n"
      "docs/glossary.md: the link to security.md#as-the-owner leads to no heading")
check("a heading of the page itself" docs/messages.md "\nSee [above](#what-a-failure-left-behind).\n"
      "docs/messages.md: the link to #what-a-failure-left-behind leads to no heading")

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "The check of the documentation's links let faults through:\n  ${text}")
endif()
message(STATUS "The check of the documentation's links passes the tree and fails each planted fault")
