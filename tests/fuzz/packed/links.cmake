set(_links velari_nd)
