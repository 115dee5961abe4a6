set(_links velari_query)
