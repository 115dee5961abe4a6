set(_links velari_views)
