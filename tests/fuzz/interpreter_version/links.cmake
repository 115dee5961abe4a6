set(_links velari_python)
