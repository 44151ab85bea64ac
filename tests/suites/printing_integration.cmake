# Printing against a private cupsd that each test starts and stops itself (labels printing, integration).
find_package(Cups REQUIRED)
tesvane_integration_tests(printing "printing;integration" 180 Cups::Cups)
if(TARGET test_printing_integration)
  add_dependencies(test_printing_integration tesvane-printq)
endif()
