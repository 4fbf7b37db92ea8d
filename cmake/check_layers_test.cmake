# SPDX-License-Identifier: MIT
# The layer check must catch what it is there for: a copy of the sources
# passes it, and each fault planted in the copy fails it with its own line.
#   cmake -DSOURCE_DIR=<top> -DSCRATCH=<empty dir> -P cmake/check_layers_test.cmake
cmake_minimum_required(VERSION 3.25)

include(${SOURCE_DIR}/cmake/layers.cmake)
file(REMOVE_RECURSE ${SCRATCH})
# The folders of the table's layers, and the check itself.
foreach(dir ${layer_tops} cmake)
  file(COPY ${SOURCE_DIR}/${dir} DESTINATION ${SCRATCH} PATTERN "*.png" EXCLUDE PATTERN "corpus" EXCLUDE)
endforeach()

set(failures "")

function(run_check expect_pass want)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${SCRATCH} -P ${SCRATCH}/cmake/check_layers.cmake
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(text "${out}${err}")
  if(expect_pass AND NOT result EQUAL 0)
    list(APPEND failures "the unchanged copy fails:\n${text}")
  elseif(NOT expect_pass AND result EQUAL 0)
    list(APPEND failures "${want}: passed the check")
  elseif(NOT expect_pass)
    string(FIND "${text}" "${want}" at)
    if(at EQUAL -1)
      list(APPEND failures "expected \"${want}\" among:\n${text}")
    endif()
  endif()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

# Plants `text` at the end of `file`, or writes a new file, runs the check,
# and takes it out again.
function(expect_fault file text want)
  set(path ${SCRATCH}/${file})
  set(saved "")
  if(EXISTS ${path})
    file(READ ${path} saved)
  endif()
  file(WRITE ${path} "${saved}${text}")
  run_check(FALSE "${want}")
  if(saved STREQUAL "")
    file(REMOVE ${path})
  else()
    file(WRITE ${path} "${saved}")
  endif()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

run_check(TRUE "")

# An include that runs upward: the pure tally on the file layer.
expect_fault(src/stats/tally.cpp "#include \"host/files.h\"\n"
             "src/stats/tally.cpp (stats) includes src/host/files.h (host)")
# One that runs across: the bulletin's lines on the user file.
expect_fault(src/bulletin/format.cpp "#include \"user_file/user_tally.h\"\n"
             "src/bulletin/format.cpp (bulletin) includes src/user_file/user_tally.h (user_file)")
# The viewer on the batch program's own layers, past the host's helpers.
expect_fault(src/view/screen.cpp "#include \"config/settings.h\"\n"
             "src/view/screen.cpp (view) includes src/config/settings.h (config)")
# A system interface outside the layers that call Linux.
expect_fault(src/config/settings.cpp "#include <unistd.h>\n"
             "src/config/settings.cpp: <unistd.h> calls the system outside the host layer")
# The batch program ending itself.
expect_fault(src/stats/tally.cpp "void stop() { std::exit(1); }\n"
             "src/stats/tally.cpp: ends the process itself")
# A failure thrown by hand, bypassing raiseFailure and reraise.
expect_fault(src/host/reads.cpp "void again(const brelna::FatalError& f) { throw f; }\n"
             "src/host/reads.cpp: throws a failure itself")
# A host header that names a file of the program: the identifier of a
# stage's open, and a name on the board in a string.
expect_fault(src/host/planted.h
             "#pragma once\n#include \"host/open_files.h\"\nnamespace brelna::host {\nHandle openBulletin(const char* name);\n}\n"
             "src/host/planted.h: the host layer names a file of the program (openBulletin)")
expect_fault(src/host/reads.cpp "const char* const dataFile = \"USERS.DAT\";\n"
             "src/host/reads.cpp: the host layer names a file of the program (USERS.DAT)")
expect_fault(src/host/opening.cpp "enum class Purpose { Configuration };\n"
             "src/host/opening.cpp: the host layer names a file of the program (Purpose, Configuration)")
# Named in a comment only, or by a host test for its own file, it passes.
file(READ ${SCRATCH}/src/host/reads.cpp saved_reads)
file(WRITE ${SCRATCH}/src/host/reads.cpp "${saved_reads}// Not for BRELNA.CFG: openBulletin, UserFile.\n/* USERS.DAT */\n")
file(WRITE ${SCRATCH}/src/host/planted_test.cpp "const char* const name = \"FIRST.BBS\";\n")
run_check(TRUE "")
file(WRITE ${SCRATCH}/src/host/reads.cpp "${saved_reads}")
file(REMOVE ${SCRATCH}/src/host/planted_test.cpp)

# A file in a folder that is no layer.
expect_fault(src/misc/helper.cpp "int helper();\n" "src/misc/helper.cpp: in no layer of the table")

# A file of the user file's layer placed in the folder of the pure tally:
# its includes of the file layer run upward, and the library that builds it
# is no longer built from its own folder.
file(RENAME ${SCRATCH}/src/user_file/user_tally.cpp ${SCRATCH}/src/stats/user_tally.cpp)
file(READ ${SCRATCH}/src/CMakeLists.txt build_text)
string(REPLACE "user_file/user_tally.cpp" "stats/user_tally.cpp" moved_text "${build_text}")
file(WRITE ${SCRATCH}/src/CMakeLists.txt "${moved_text}")
run_check(FALSE "src/stats/user_tally.cpp (stats) includes")
run_check(FALSE "src/stats/user_tally.cpp: built into brelna_user_file (user_file) but in the folder of stats")
file(RENAME ${SCRATCH}/src/stats/user_tally.cpp ${SCRATCH}/src/user_file/user_tally.cpp)
file(WRITE ${SCRATCH}/src/CMakeLists.txt "${build_text}")

# A pure file built into another layer's library, which no include shows.
string(REPLACE "brelna_library(brelna_stats " "brelna_library(brelna_stats bulletin/format.cpp " misplaced "${build_text}")
file(WRITE ${SCRATCH}/src/CMakeLists.txt "${misplaced}")
run_check(FALSE "src/bulletin/format.cpp: built into brelna_stats (stats) but in the folder of bulletin")
file(WRITE ${SCRATCH}/src/CMakeLists.txt "${build_text}")

# Build steps that read the sources, each planted in the wrapper's build
# file: a tool over a glob of the program's sources (the way a table of
# addresses was once made from them), over a variable built from such a
# glob, over one source named outright or beside the build file, over a
# folder of them, and over a target's list of sources.
set(glob_step "file(GLOB program_sources \${PROJECT_SOURCE_DIR}/src/host/*.cpp)\nadd_custom_command(OUTPUT \${CMAKE_CURRENT_BINARY_DIR}/sites.cpp\n  COMMAND sites \${CMAKE_CURRENT_BINARY_DIR}/sites.cpp \${program_sources}\n  VERBATIM)\n")
set(chained_step "file(GLOB_RECURSE found \${CMAKE_SOURCE_DIR}/src/*.h)\nset(all_sources \${found} extra.txt)\nadd_custom_target(scan COMMAND tool \${all_sources})\n")
set(named_step "add_custom_command(OUTPUT out.txt COMMAND grep numericValue \${PROJECT_SOURCE_DIR}/src/stats/numeric_value.cpp)\n")
set(beside_step "add_custom_target(scan COMMAND tool main.cpp)\n")
set(folder_step "add_custom_target(scan COMMAND tool -r \${PROJECT_SOURCE_DIR}/src/user_file)\n")
set(property_step "add_custom_target(scan COMMAND tool $<TARGET_PROPERTY:brelna,SOURCES>)\n")
foreach(step glob_step chained_step named_step beside_step folder_step property_step)
  expect_fault(src/nightly/CMakeLists.txt "${${step}}"
               "src/nightly/CMakeLists.txt: a build step reads the sources")
endforeach()
# A step over files that are no sources of the program passes.
set(other_step "add_custom_target(copy COMMAND tool \${PROJECT_SOURCE_DIR}/example \${PROJECT_SOURCE_DIR}/docs/x.png WORKING_DIRECTORY \${CMAKE_CURRENT_SOURCE_DIR})\n")
file(READ ${SCRATCH}/src/nightly/CMakeLists.txt saved_nightly)
file(WRITE ${SCRATCH}/src/nightly/CMakeLists.txt "${saved_nightly}${other_step}")
run_check(TRUE "")
file(WRITE ${SCRATCH}/src/nightly/CMakeLists.txt "${saved_nightly}")

run_check(TRUE "")

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "The layer check let faults through:\n  ${text}")
endif()
message(STATUS "The layer check passes the sources and fails each planted fault")
