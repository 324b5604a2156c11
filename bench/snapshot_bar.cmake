# The snapshot bar's repaint needs the main view's library and the test support's
# temporary home for the controller's settings and log.
if(TARGET tenvora_test_support)
    tenvora_add_benchmark(snapshot_bar DEPS tenvora_ui_main tenvora_test_support)
endif()
