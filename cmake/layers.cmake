# The table of layers: which folder holds which layer, and which layers
# each may include. One folder is one layer; a file's layer is that of the
# longest folder below that holds it (tests/support/ within tests/; the
# fault shim and the sweep's model in tests/fault/ are end-to-end tests). Each
# layer may include its own files and those of the layers it names, nothing
# else; tests (*_test.cpp) may include the test support as well. The build
# links the same way (src/CMakeLists.txt): the library brelna_<layer> is
# built from its layer's folder alone. cmake/check_layers.cmake reads every
# #include and every library's sources against this table.

set(layer_paths
  src/core/                    core
  src/host/                    host
  src/config/                  config
  src/stats/                   stats
  src/user_file/               user_file
  src/bulletin/                bulletin
  src/bulletin_file/           bulletin_file
  src/program/                 program
  src/nightly/                 nightly
  src/view/                    view
  tests/support/               support
  tests/fault/                 e2e
  tests/                       e2e
  fuzz/                        fuzz
  bench/                       bench)

# The pure layers (core, stats, bulletin) use nothing of the host; the
# viewer shares nothing with the batch program. The wrapper explains a
# failed run and keeps the last bulletin by reading the board's files as the
# program does, with the program's own lower layers (the configuration's
# lines, full names and the safe walk, each file's rules for opening it, the
# value of a number): what it says and what it writes back cannot then differ from what the run met.
set(layer_uses_core "")
set(layer_uses_host core)
set(layer_uses_config host core)
set(layer_uses_stats core)
set(layer_uses_user_file stats config host core)
set(layer_uses_bulletin stats core)
set(layer_uses_bulletin_file bulletin stats config host core)
set(layer_uses_program bulletin_file bulletin user_file stats config host core)
set(layer_uses_nightly bulletin_file user_file stats config host core)
set(layer_uses_view "")
set(layer_uses_support host core)
set(layer_uses_fuzz bulletin user_file stats config host core)
set(layer_uses_e2e support fuzz nightly bulletin_file bulletin user_file stats config host core)
set(layer_uses_bench stats core)

# What the tests of a layer may include besides: the test support, and for
# the wrapper's test the program's report line that it must recognise.
set(layer_tests_use support)
set(layer_tests_use_nightly core program)

# The layers that may include the system's own interfaces (unistd.h,
# fcntl.h, sys/..., and the like): only these call Linux.
set(layer_system host nightly view support e2e fuzz bench)

# Libraries not named after their layer: the report of a failure is the
# program layer's, a library of its own so that the wrapper's tests can
# check the line they recognise against it.
set(library_layer_brelna_report program)

# The layers of the batch program, which ends only by main's return.
set(batch_layers core host config stats user_file bulletin bulletin_file program)
