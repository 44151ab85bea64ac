# The real window under Xvfb and a private session bus (label host).
if(TARGET app_host)
  set(window_test_assets ${CMAKE_CURRENT_BINARY_DIR}/window_test_assets.cpp)
  tesvane_embed_assets(${window_test_assets} window_test_asset_table ${CMAKE_CURRENT_SOURCE_DIR}/host/page)
  add_executable(tesvane_window_app ${CMAKE_CURRENT_SOURCE_DIR}/host/window_app.cpp ${window_test_assets})
  target_link_libraries(tesvane_window_app PRIVATE app_host app_core)

  add_executable(host_window_driver ${CMAKE_CURRENT_SOURCE_DIR}/host/window_driver.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/support/process_tree.cpp)
  target_include_directories(host_window_driver PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(host_window_driver PRIVATE GTest::gtest nlohmann_json::nlohmann_json)

  find_program(XVFB_RUN xvfb-run)
  find_program(DBUS_RUN_SESSION dbus-run-session)
  if(XVFB_RUN AND DBUS_RUN_SESSION)
    add_test(NAME host_window
      COMMAND ${XVFB_RUN} -a -s "-screen 0 1920x1200x24" ${DBUS_RUN_SESSION} --
        $<TARGET_FILE:host_window_driver> $<TARGET_FILE:tesvane_window_app> ${CMAKE_BINARY_DIR}/test-output)
    set_tests_properties(host_window PROPERTIES LABELS host TIMEOUT 600)
  endif()
endif()

# The shell's reveal against a stand-in file manager on a private session bus.
if(TARGET test_platform)
  find_program(DBUS_RUN_SESSION_FOR_SHELL dbus-run-session)
  if(DBUS_RUN_SESSION_FOR_SHELL)
    add_test(NAME platform_shell_bus
      COMMAND ${DBUS_RUN_SESSION_FOR_SHELL} -- $<TARGET_FILE:test_platform> --gtest_filter=GioShellBus.*)
    set_tests_properties(platform_shell_bus PROPERTIES LABELS "platform;host" TIMEOUT 120)
  endif()
endif()
