set(_links velari_legacy)
