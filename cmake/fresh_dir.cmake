# SPDX-License-Identifier: MIT
# For the test scripts run with cmake -P: a new, empty directory under
# $TMPDIR (or /tmp), named after `name` and a random suffix, in `var`.
function(fresh_dir var name)
  if(DEFINED ENV{TMPDIR})
    set(tmp "$ENV{TMPDIR}")
  else()
    set(tmp "/tmp")
  endif()
  string(RANDOM LENGTH 12 suffix)
  set(dir "${tmp}/brelna-${name}-${suffix}")
  file(MAKE_DIRECTORY "${dir}")
  set(${var} "${dir}" PARENT_SCOPE)
endfunction()
