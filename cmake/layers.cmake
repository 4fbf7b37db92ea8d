# SPDX-License-Identifier: MIT
# The table of layers: which folder holds which layer, and which layers
# each may include. One folder is one layer; a file's layer is that of the
# longest folder below that holds it (tests/support/ within tests/; the
# fault shim and the sweep's model in tests/fault/ are end-to-end tests). Each
# layer may include its own files and those of the layers it names, nothing
# else; tests (*_test.cpp) may include the test support as well. The build
# links the same way: src/CMakeLists.txt (and the viewer's and the fuzz
# targets' CMakeLists.txt) link from this table, and the library
# brelna_<layer> is built from its layer's folder alone.
# cmake/check_layers.cmake reads every #include and every library's sources
# against this table. It is the one list of the layers: docs/building.md and
# the comments point here.

set(layer_paths
  # The batch program, from the bottom up:
  src/core/                    core           # the failure value and its place, the arithmetic checks, file names in full form (pure)
  src/host/                    host           # every Linux call: open files, reads and the threaded record scan, lock probes,
                                              # the error table, names, the safe walk and the trust rule, the terminal, the
                                              # signal settings, a call made again after a signal
  src/config/                  config         # BRELNA.CFG opened (and what a refusal means for it) and read into the settings;
                                              # the naming of each file of the run (its concern, full name and walk)
  src/stats/                   stats          # the numeric value of a text, the usual dates, the tally and the figures (pure)
  src/user_file/               user_file      # the user file's opening (read-write, else write only, else read only; created
                                              # empty when missing) and what a refusal means for it, its reader, its
                                              # threaded scan and its tally
  src/bulletin/                bulletin       # the field formatting and the bulletin's lines (pure)
  src/bulletin_file/           bulletin_file  # the bulletin written through the host layer, and its rules: opened in place or
                                              # created, the old bulletin standing until the first flush truncates it (after
                                              # a record-lock probe over all of it), what a refused open or create means
  src/program/                 program        # main, the run driver and its banner, the report of a failure
  # Programs of their own:
  src/nightly/                 nightly        # brelna-run, the wrapper for schedulers, and the units
  src/view/                    view           # brelna-view, the bulletin viewer
  # Tests, fuzz targets, benchmarks:
  tests/support/               support        # the one test-support library of every program's tests
  tests/fault/                 e2e            # the fault shim and the fault sweep's model of a run
  tests/                       e2e            # the end-to-end tests
  fuzz/                        fuzz           # the fuzz targets and their exact references
  bench/                       bench)         # the benchmarks, built but never run by the tests

# The pure layers (core, stats, bulletin) use nothing of the host. The
# viewer shares nothing with the batch program but the host layer's
# helpers that every program uses: a call made again when a signal
# interrupted it (host/retry.h). The wrapper explains a
# failed run and keeps the last bulletin by reading the board's files as the
# program does, with the program's own lower layers (the configuration's
# loader and lines, full names and the safe walk, the rules for opening
# BRELNA.CFG and the bulletin): what it says and what it writes back cannot
# then differ from what the run met. It takes no value of a number and reads
# no user file (a hint looks at its owner, mode and size only): what those
# met, the run tells it.
set(layer_uses_core "")
set(layer_uses_host core)
set(layer_uses_config host core)
set(layer_uses_stats core)
set(layer_uses_user_file stats config host core)
set(layer_uses_bulletin stats core)
set(layer_uses_bulletin_file bulletin stats config host core)
set(layer_uses_program bulletin_file bulletin user_file stats config host core)
set(layer_uses_nightly bulletin_file config host core)
set(layer_uses_view host core)
set(layer_uses_support host core)
set(layer_uses_fuzz support bulletin user_file stats config host core)
set(layer_uses_e2e support fuzz nightly bulletin_file bulletin user_file stats config host core)
set(layer_uses_bench support stats core)

# The top folders that hold the layers, as the table names them: src,
# tests, ...
set(layer_tops "")
foreach(path IN LISTS layer_paths)
  if(path MATCHES "^([^/]+)/")
    list(APPEND layer_tops ${CMAKE_MATCH_1})
  endif()
endforeach()
list(REMOVE_DUPLICATES layer_tops)

# What the tests of a layer may include besides: the test support.
set(layer_tests_use support)

# The layers that may include the system's own interfaces (unistd.h,
# fcntl.h, sys/..., and the like): only these call Linux.
set(layer_system host nightly view support e2e fuzz bench)

# The layers of the batch program, which ends only by main's return: the
# program layer and every layer it uses.
set(batch_layers program ${layer_uses_program})
