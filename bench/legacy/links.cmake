set(_links velari_legacy velari_legacy_fixture)
