set(_links velari_format)
