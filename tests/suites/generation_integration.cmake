# Generation against the real LibreOffice: scan, PDF and Word output, skip, pause (labels generation, integration).
file(GLOB generation_integration_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/generation/integration/*.cpp)
if(generation_integration_sources)
  file(GLOB generation_integration_support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
  add_executable(test_generation_integration ${generation_integration_sources} ${generation_integration_support})
  target_link_libraries(test_generation_integration PRIVATE app_core GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(test_generation_integration PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(test_generation_integration PRIVATE
    TESVANE_FIXTURES="${TESVANE_FIXTURES}"
    TESVANE_BINARY_DIR="${CMAKE_BINARY_DIR}"
    TESVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_add_tests(TARGET test_generation_integration SOURCES ${generation_integration_sources}
    TEST_LIST generation_integration_tests)
  set_tests_properties(${generation_integration_tests} PROPERTIES LABELS "generation;integration" TIMEOUT 300
    RESOURCE_LOCK generation_lo_profile)
endif()
