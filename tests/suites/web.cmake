# The page's suites: rule unit tests (vitest) and browser tests of the built page in chromium.
find_program(TESVANE_NPM npm)
if(NOT TESVANE_NPM OR NOT EXISTS ${CMAKE_SOURCE_DIR}/web/package.json)
  return()
endif()

set(web_dir ${CMAKE_SOURCE_DIR}/web)
add_test(NAME web_unit COMMAND ${TESVANE_NPM} test WORKING_DIRECTORY ${web_dir})
add_test(NAME web_browser COMMAND ${TESVANE_NPM} run test:browser WORKING_DIRECTORY ${web_dir})
set_tests_properties(web_unit web_browser PROPERTIES LABELS web)
set_tests_properties(web_browser PROPERTIES
  TIMEOUT 600
  ENVIRONMENT "TESVANE_DIST=${CMAKE_SOURCE_DIR}/dist;TESVANE_TEST_OUTPUT=${CMAKE_BINARY_DIR}/test-output/web")
