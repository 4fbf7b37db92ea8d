# SPDX-License-Identifier: MIT
# Reads every #include of the sources against the table of layers
# (cmake/layers.cmake) and fails on one that runs upward or across, on a
# system interface included outside the layers that call Linux, on an
# include of a project file that does not exist, on a call that ends the
# batch program anywhere but by main's return, on a throw in the batch
# program other than raiseFailure's, reraise's and std::bad_alloc, on a source of a layer's
# library (src/CMakeLists.txt) that lies in another layer's folder, and on a
# header or source of the host layer that names a file of the program, and on
# a build step that reads the sources.
#   cmake -DSOURCE_DIR=<top> -P cmake/check_layers.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/layers.cmake)

# The system's interfaces: the headers through which a file calls Linux.
set(system_header_regex
    "^(unistd|fcntl|dirent|termios|signal|sched|poll|pthread|dlfcn|pty|utmp|time|link)\\.h$|^sys/")

# What names a file of the program: its names on the board, and the
# identifiers of the stages that own the files.
set(program_file_patterns
    "BRELNA\\.CFG" "USERS\\.DAT" "\\.BBS"
    "[A-Za-z0-9_]*(Configuration|UserFile|Bulletin|Purpose|Subject)[A-Za-z0-9_]*"
    "(configuration|userFile|bulletin)[A-Za-z0-9_]*")

function(layer_of path out)
  set(best "")
  set(best_length 0)
  list(LENGTH layer_paths n)
  math(EXPR last "${n} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET layer_paths ${i} prefix)
    list(GET layer_paths ${j} layer)
    string(LENGTH "${prefix}" length)
    string(SUBSTRING "${path}" 0 ${length} start)
    if(start STREQUAL prefix AND length GREATER best_length)
      set(best ${layer})
      set(best_length ${length})
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

# Every source below the top folders that the table names (src, tests, ...).
set(patterns "")
foreach(top IN LISTS layer_tops)
  list(APPEND patterns ${SOURCE_DIR}/${top}/*.h ${SOURCE_DIR}/${top}/*.cpp)
endforeach()
file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${patterns})
set(faults "")
set(checked 0)
foreach(source ${sources})
  layer_of(${source} layer)
  if(layer STREQUAL "")
    list(APPEND faults "${source}: in no layer of the table")
    continue()
  endif()
  set(allowed ${layer} ${layer_uses_${layer}})
  if(source MATCHES "_test\\.cpp$")
    list(APPEND allowed ${layer_tests_use} ${layer_tests_use_${layer}})
  endif()
  # The batch program has one ending: main returns the exit status.
  if(layer IN_LIST batch_layers)
    file(STRINGS ${SOURCE_DIR}/${source} exits REGEX "(^|[^_a-zA-Z])(exit|_exit|_Exit|quick_exit|abort)[ \t]*\\(")
    if(exits)
      list(APPEND faults "${source}: ends the process itself (${exits})")
    endif()
    # A failure is thrown by core/failure.cpp alone (raiseFailure, reraise),
    # so that every failure carries its place; a shortage of memory is the
    # standard library's own std::bad_alloc.
    if(NOT source STREQUAL "src/core/failure.cpp" AND NOT source MATCHES "_test\\.cpp$")
      file(STRINGS ${SOURCE_DIR}/${source} throws REGEX "(^|[^_a-zA-Z])throw[ \t]+[^ \t]")
      list(FILTER throws EXCLUDE REGEX "throw[ \t]+std::bad_alloc[ \t]*\\(\\)")
      list(FILTER throws EXCLUDE REGEX "^[ \t]*//")
      if(throws)
        list(APPEND faults "${source}: throws a failure itself (${throws}): use raiseFailure or reraise")
      endif()
    endif()
  endif()
  # The host layer is the seam to Linux and knows no file of the program:
  # each file's rules stand with its stage. Its code outside comments names
  # none of the program's files, neither by the names on the board nor by
  # the identifiers of the stages (its own tests may use such names for
  # their files).
  if(layer STREQUAL "host" AND NOT source MATCHES "_test\\.cpp$")
    file(READ ${SOURCE_DIR}/${source} code)
    string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" " " code "${code}")
    string(REGEX REPLACE "//[^\n]*" "" code "${code}")
    set(named "")
    foreach(pattern ${program_file_patterns})
      string(REGEX MATCHALL "${pattern}" found "${code}")
      list(APPEND named ${found})
    endforeach()
    if(named)
      list(REMOVE_DUPLICATES named)
      list(JOIN named ", " named)
      list(APPEND faults "${source}: the host layer names a file of the program (${named})")
    endif()
  endif()
  get_filename_component(dir ${source} DIRECTORY)
  file(STRINGS ${SOURCE_DIR}/${source} lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS lines)
    if(line MATCHES "#[ \t]*include[ \t]*<([^>]+)>")
      set(header ${CMAKE_MATCH_1})
      if(header MATCHES "${system_header_regex}" AND NOT layer IN_LIST layer_system)
        list(APPEND faults "${source}: <${header}> calls the system outside the host layer")
      endif()
      continue()
    endif()
    if(NOT line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
      continue()
    endif()
    set(header ${CMAKE_MATCH_1})
    # Where the compiler finds it: beside the file, then on the include paths.
    set(found "")
    foreach(root ${dir} src tests src/view)
      if(EXISTS ${SOURCE_DIR}/${root}/${header})
        file(REAL_PATH ${SOURCE_DIR}/${root}/${header} resolved)
        file(RELATIVE_PATH found ${SOURCE_DIR} ${resolved})
        break()
      endif()
    endforeach()
    if(found STREQUAL "")
      list(APPEND faults "${source}: \"${header}\" is no file of the project")
      continue()
    endif()
    layer_of(${found} target)
    math(EXPR checked "${checked} + 1")
    if(NOT target IN_LIST allowed)
      list(APPEND faults "${source} (${layer}) includes ${found} (${target})")
    endif()
  endforeach()
endforeach()

# Each library of src/CMakeLists.txt is built from the folder of its layer.
file(READ ${SOURCE_DIR}/src/CMakeLists.txt build_text)
string(REGEX MATCHALL "brelna_library\\([^)]*\\)" libraries "${build_text}")
foreach(library IN LISTS libraries)
  string(REGEX REPLACE "^brelna_library\\(|\\)$" "" words "${library}")
  string(REGEX REPLACE "[ \t\r\n]+" ";" words "${words}")
  list(POP_FRONT words name)
  string(REGEX REPLACE "^brelna_" "" wanted ${name})
  foreach(file IN LISTS words)
    if(file STREQUAL "")
      continue()
    endif()
    layer_of(src/${file} layer)
    if(NOT layer STREQUAL wanted)
      list(APPEND faults "src/${file}: built into ${name} (${wanted}) but in the folder of ${layer}")
    endif()
  endforeach()
endforeach()

# No build step reads the sources: an add_custom_command or
# add_custom_target whose words name a source file of src/ (literally, by a
# variable that file(GLOB) or set() filled with them, or by a target's
# SOURCES) or a directory of them. What the program means is said by the
# program, not recovered from its text, so a step like that would be a
# hidden rule on where code may live.
set(build_files "")
foreach(top src tests fuzz bench cmake)
  file(GLOB_RECURSE found RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${top}/CMakeLists.txt ${SOURCE_DIR}/${top}/*.cmake)
  list(APPEND build_files ${found})
endforeach()
if(EXISTS ${SOURCE_DIR}/CMakeLists.txt)
  list(APPEND build_files CMakeLists.txt)
endif()
list(REMOVE_ITEM build_files cmake/check_layers.cmake cmake/check_layers_test.cmake)

# Whether a word of a build file (in folder `dir`) names a source file of
# src/ or a folder of them, once the source directory's variables are put
# in; patterns count as the files they take.
function(names_sources word dir out)
  set(${out} FALSE PARENT_SCOPE)
  string(REGEX REPLACE "^\"|\"$" "" word "${word}")
  string(REGEX REPLACE "^\\$\\{(PROJECT_SOURCE_DIR|CMAKE_SOURCE_DIR|brelna_SOURCE_DIR)\\}/?" "/" word "${word}")
  string(REGEX REPLACE "^\\$\\{(CMAKE_CURRENT_SOURCE_DIR|CMAKE_CURRENT_LIST_DIR)\\}/?" "/${dir}/" word "${word}")
  if(word MATCHES "\\$[{<]" OR word STREQUAL "")
    return()
  endif()
  if(NOT word MATCHES "^/")
    set(word "/${dir}/${word}")
  endif()
  string(REGEX REPLACE "//+" "/" word "${word}")
  if(word MATCHES "^/src(/|$)")
    if(word MATCHES "\\.(h|hpp|cpp|cc)$" OR IS_DIRECTORY ${SOURCE_DIR}${word})
      set(${out} TRUE PARENT_SCOPE)
    endif()
  endif()
endfunction()

foreach(build_file IN LISTS build_files)
  file(READ ${SOURCE_DIR}/${build_file} text)
  # Comments out, and the list separator, which would cut the calls apart.
  string(REGEX REPLACE "(^|\n)[ \t]*#[^\n]*" "\\1" text "${text}")
  string(REPLACE ";" " " text "${text}")
  get_filename_component(dir ${build_file} DIRECTORY)
  # The variables that hold sources: filled by file(GLOB) with patterns of
  # them, or by set() and list(APPEND) with them or with such a variable.
  set(source_variables "")
  string(REGEX MATCHALL "file[ \t]*\\([ \t\r\n]*GLOB(_RECURSE)?[ \t\r\n]+[A-Za-z_0-9]+[^)]*\\)" globs "${text}")
  string(REGEX MATCHALL "(set|list[ \t]*\\([ \t\r\n]*APPEND)[ \t]*\\(?[ \t\r\n]*[A-Za-z_0-9]+[^)]*\\)" sets "${text}")
  foreach(round 1 2)
    foreach(call IN LISTS globs sets)
      string(REGEX REPLACE "^(file[ \t]*\\([ \t\r\n]*GLOB(_RECURSE)?|set[ \t]*\\(|list[ \t]*\\([ \t\r\n]*APPEND)[ \t\r\n]*" "" rest "${call}")
      string(REGEX REPLACE "\\)$" "" rest "${rest}")
      string(REGEX REPLACE "[ \t\r\n]+" ";" words "${rest}")
      list(POP_FRONT words variable)
      foreach(word IN LISTS words)
        names_sources("${word}" "${dir}" named)
        string(REGEX MATCH "^\"?\\$\\{([A-Za-z_0-9]+)\\}\"?$" reference "${word}")
        if(named OR (reference AND CMAKE_MATCH_1 IN_LIST source_variables))
          list(APPEND source_variables ${variable})
          break()
        endif()
      endforeach()
    endforeach()
  endforeach()
  string(REGEX MATCHALL "add_custom_(command|target)[ \t]*\\([^)]*\\)" steps "${text}")
  foreach(step IN LISTS steps)
    string(REGEX REPLACE "^add_custom_(command|target)[ \t]*\\(|\\)$" "" rest "${step}")
    string(REGEX REPLACE "[ \t\r\n]+" ";" words "${rest}")
    set(reads "")
    set(skip FALSE)
    foreach(word IN LISTS words)
      if(skip)
        set(skip FALSE)
        continue()
      endif()
      if(word STREQUAL "WORKING_DIRECTORY")
        set(skip TRUE)
        continue()
      endif()
      names_sources("${word}" "${dir}" named)
      string(REGEX MATCH "\\$\\{([A-Za-z_0-9]+)\\}" reference "${word}")
      if(named OR word MATCHES "\\$<TARGET_PROPERTY:[^>]*SOURCES>" OR
         (reference AND CMAKE_MATCH_1 IN_LIST source_variables))
        set(reads "${word}")
        break()
      endif()
    endforeach()
    if(NOT reads STREQUAL "")
      string(REGEX MATCH "^add_custom_(command|target)" kind "${step}")
      list(APPEND faults "${build_file}: a build step reads the sources (${kind} with ${reads})")
    endif()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "Includes against the layers:\n  ${text}")
endif()
message(STATUS "${checked} includes of project files, all within their layers")
