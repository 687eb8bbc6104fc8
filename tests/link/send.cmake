# vaskctl send and vaskctl reader against the rack simulator.
foreach(name tst_vaskctl_send tst_vaskctl_reader)
  vask_add_test(NAME ${name} SOURCES ${name}.cpp vaskctlrun.h LIBS vasktestsupport vasksimracks linkpollpeer racksim
                LABELS link rack-sim)
  target_compile_definitions(${name} PRIVATE VASKCTL_PATH="$<TARGET_FILE:vaskctl>")
  add_dependencies(${name} vaskctl)
endforeach()
