set(_links velari_log)
