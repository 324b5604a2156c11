# The rehearsal swap benchmark makes the project's test plugins, so it needs the test build.
if(TARGET tenvora_test_support)
    tenvora_add_benchmark(rehearsal_swap DEPS tenvora_controller tenvora_test_support)
    add_dependencies(bench_rehearsal_swap tenvora_test_plugins)
endif()
