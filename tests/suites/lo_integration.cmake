# The office engine against the real LibreOffice (labels lo, integration).
file(GLOB lo_integration_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/lo/integration/*.cpp)
if(lo_integration_sources)
  file(GLOB lo_integration_support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
  add_executable(test_lo_integration ${lo_integration_sources} ${lo_integration_support})
  target_link_libraries(test_lo_integration PRIVATE app_core PkgConfig::LIBZIP GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(test_lo_integration PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(test_lo_integration PRIVATE
    TESVANE_FIXTURES="${TESVANE_FIXTURES}"
    TESVANE_BINARY_DIR="${CMAKE_BINARY_DIR}"
    TESVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_add_tests(TARGET test_lo_integration SOURCES ${lo_integration_sources} TEST_LIST lo_integration_tests)
  set_tests_properties(${lo_integration_tests} PROPERTIES LABELS "lo;integration" TIMEOUT 300)
endif()
