# The console-link benchmark needs only the console link (and the model's log below it).
tenvora_add_benchmark(consolelink DEPS tenvora_consolelink)
