# Generation against the real LibreOffice: scan, PDF and Word output, skip, pause (labels generation, integration).
tesvane_integration_tests(generation "generation;integration" 300)
# The cases share one LibreOffice profile (a fresh one costs several seconds), so they take it in turn.
if(generation_integration_tests)
  set_tests_properties(${generation_integration_tests} PROPERTIES RESOURCE_LOCK generation_lo_profile)
endif()
