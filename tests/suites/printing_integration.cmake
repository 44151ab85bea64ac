# Printing against a private cupsd that each test starts and stops itself (labels printing, integration).
file(GLOB printing_integration_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/printing/integration/*.cpp)
if(printing_integration_sources)
  find_package(Cups REQUIRED)
  file(GLOB printing_integration_support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
  add_executable(test_printing_integration ${printing_integration_sources} ${printing_integration_support})
  target_link_libraries(test_printing_integration PRIVATE app_core Cups::Cups GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(test_printing_integration PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(test_printing_integration PRIVATE
    TESVANE_FIXTURES="${TESVANE_FIXTURES}"
    TESVANE_BINARY_DIR="${CMAKE_BINARY_DIR}"
    TESVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_dependencies(test_printing_integration tesvane-printq)
  # Scanned from the sources (TEST_F only here) so that both labels can be set as a list.
  gtest_add_tests(TARGET test_printing_integration SOURCES ${printing_integration_sources}
    TEST_LIST printing_integration_tests)
  set_tests_properties(${printing_integration_tests} PROPERTIES LABELS "printing;integration" TIMEOUT 180)
endif()
