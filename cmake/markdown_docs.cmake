# SPDX-License-Identifier: MIT
# For the checks of the documentation, run with cmake -P: its Markdown files,
# a text made safe to hold in a CMake list, and a file's lines told apart
# by whether they lie in a fenced block.

# The README and the pages under docs/ of the tree at SOURCE_DIR.
function(documentation_files var)
  file(GLOB docs "${SOURCE_DIR}/docs/*.md")
  set(${var} "${SOURCE_DIR}/README.md" ${docs} PARENT_SCOPE)
endfunction()

# Bytes that a CMake list would take for its own, kept out of the way.
function(listable var text)
  string(REPLACE ";" "<semicolon>" text "${text}")
  string(REPLACE "[" "<open>" text "${text}")
  string(REPLACE "]" "<close>" text "${text}")
  set(${var} "${text}" PARENT_SCOPE)
endfunction()

# The lines of a Markdown file (the list named lines_var) into var, in
# order: a line of a fenced block marked by a leading "<fenced>", the
# fences themselves left out.
function(mark_fenced_lines var lines_var)
  set(marked "")
  set(fenced OFF)
  foreach(line IN LISTS ${lines_var})
    if(line MATCHES "^ *```")
      if(fenced)
        set(fenced OFF)
      else()
        set(fenced ON)
      endif()
    elseif(fenced)
      list(APPEND marked "<fenced>${line}")
    else()
      list(APPEND marked "${line}")
    endif()
  endforeach()
  set(${var} "${marked}" PARENT_SCOPE)
endfunction()
