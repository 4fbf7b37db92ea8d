# SPDX-License-Identifier: MIT
# For the tests of the checks, which run a check on a tree with a fault
# planted in it: the verdict on one run of the check. `want` empty: it must
# have passed; else it must have failed with `want` among its output. What
# is wrong is added to the caller's `failures`.
function(judge_check what result output want)
  if(want STREQUAL "")
    if(NOT result EQUAL 0)
      list(APPEND failures "${what}: fails:\n${output}")
    endif()
  elseif(result EQUAL 0)
    list(APPEND failures "${what}: passed the check")
  else()
    string(FIND "${output}" "${want}" at)
    if(at EQUAL -1)
      list(APPEND failures "${what}: expected \"${want}\" among:\n${output}")
    endif()
  endif()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()
