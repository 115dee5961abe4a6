set(_links velari_dataset)
