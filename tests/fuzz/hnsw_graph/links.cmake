set(_links velari_index)
