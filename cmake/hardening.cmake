# SPDX-License-Identifier: MIT
# The shipped programs and every library of the project they link are built
# with the hardening flags that dpkg-buildflags gives on Debian 12 for
# DEB_BUILD_MAINT_OPTIONS=hardening=+all: the stack protector, checked string,
# memory and file calls (which need optimisation), format checks, full RELRO
# and bind-now. The compiler builds position-independent executables by
# default there. The test code is left as it is, and so are the sanitizer
# builds, whose instrumentation checks those calls in its own way.
if(NOT BRELNA_HARDENING OR BRELNA_SANITIZE)
  return()
endif()

set(programs brelna brelna-run)
if(BRELNA_VIEW)
  list(APPEND programs brelna-view)
endif()

# The programs and, through the link interfaces, every static library of the
# project in them (imported and interface libraries are not built here).
set(hardened "")
set(pending ${programs})
while(pending)
  list(POP_FRONT pending target)
  if(NOT TARGET ${target} OR target IN_LIST hardened)
    continue()
  endif()
  get_target_property(type ${target} TYPE)
  get_target_property(imported ${target} IMPORTED)
  if(imported OR NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY)$")
    continue()
  endif()
  list(APPEND hardened ${target})
  foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(linked ${target} ${property})
    if(linked)
      list(TRANSFORM linked REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1")
      list(APPEND pending ${linked})
    endif()
  endforeach()
endwhile()

foreach(target IN LISTS hardened)
  target_compile_options(${target} PRIVATE
    -fstack-protector-strong -Wformat -Werror=format-security -Wdate-time
    "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
endforeach()
foreach(target IN LISTS programs)
  target_link_options(${target} PRIVATE -Wl,-z,relro -Wl,-z,now)
endforeach()
