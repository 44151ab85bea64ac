# The asset tests read a table that the build tool makes from a fixture folder.
if(TARGET test_config)
  set(fixture_assets ${CMAKE_CURRENT_BINARY_DIR}/fixture_assets.cpp)
  tesvane_embed_assets(${fixture_assets} fixture_asset_table ${TESVANE_FIXTURES}/assets
    GLOBAL_SCRIPT ${TESVANE_FIXTURES}/asset_scripts/init.js)
  target_sources(test_config PRIVATE ${fixture_assets})
endif()
