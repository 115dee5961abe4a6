set(_links velari_storage)
