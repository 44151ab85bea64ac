# The whole program under Xvfb and a private session bus, printing to a private cupsd
# (labels e2e, integration): the shipped executable's first start, and the real page driven
# through generation and printing by the e2e program (tests/e2e/e2e_app.cpp, tests only).
if(TARGET app_host AND TARGET tesvane)
  add_executable(tesvane_e2e_app ${CMAKE_CURRENT_SOURCE_DIR}/e2e/e2e_app.cpp)
  target_link_libraries(tesvane_e2e_app PRIVATE app_host app_core)
  find_package(Cups REQUIRED)
  find_package(SQLite3 REQUIRED)
  file(GLOB e2e_support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
  add_executable(test_e2e ${CMAKE_CURRENT_SOURCE_DIR}/e2e/e2e_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/printing/integration/cups_server.cpp ${e2e_support})
  target_link_libraries(test_e2e PRIVATE app_core Cups::Cups SQLite::SQLite3 GTest::gtest GTest::gtest_main)
  tesvane_test_settings(test_e2e)
  add_dependencies(test_e2e tesvane tesvane_e2e_app tesvane-printq demo_resources)

  find_program(XVFB_RUN_E2E xvfb-run)
  find_program(DBUS_RUN_SESSION_E2E dbus-run-session)
  if(XVFB_RUN_E2E AND DBUS_RUN_SESSION_E2E)
    add_test(NAME e2e
      COMMAND ${XVFB_RUN_E2E} -a -s "-screen 0 1920x1200x24" ${DBUS_RUN_SESSION_E2E} -- $<TARGET_FILE:test_e2e>
        --gtest_filter=EndToEnd.*)
    set_tests_properties(e2e PROPERTIES LABELS "e2e;integration" TIMEOUT 420)
    # The page's web process killed during a generation and during a print run (label host too:
    # it is the window's reload).
    add_test(NAME e2e_reload
      COMMAND ${XVFB_RUN_E2E} -a -s "-screen 0 1920x1200x24" ${DBUS_RUN_SESSION_E2E} -- $<TARGET_FILE:test_e2e>
        --gtest_filter=PageReload.*)
    set_tests_properties(e2e_reload PROPERTIES LABELS "e2e;integration;host" TIMEOUT 900)
  endif()
endif()
