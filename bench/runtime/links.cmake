set(_links velari_runtime)
