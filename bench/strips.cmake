# The strips benchmark opens the real main window (the application library) on the X
# display it is given, with the test support's X set-up and temporary home.
if(TARGET tenvora_test_support)
    tenvora_add_benchmark(strips DEPS tenvora_app tenvora_test_support)
endif()
