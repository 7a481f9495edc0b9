# The misbehaving clipboard owner and the trial that runs it against the real capture path. The fault
# test and the benchmark report (whose tree builds no tests) both include this file.
if(NOT TARGET pebbler_hostile_owner)
  pkg_check_modules(HOSTILE_OWNER_XCB REQUIRED IMPORTED_TARGET xcb)
  add_executable(pebbler_hostile_owner ${CMAKE_CURRENT_LIST_DIR}/HostileOwner.cpp)
  target_link_libraries(pebbler_hostile_owner PRIVATE PkgConfig::HOSTILE_OWNER_XCB)
  pebbler_warnings(pebbler_hostile_owner)

  add_library(pebbler_owner_trial STATIC ${CMAKE_CURRENT_LIST_DIR}/OwnerTrial.cpp ${CMAKE_CURRENT_LIST_DIR}/OwnerTrial.h)
  target_include_directories(pebbler_owner_trial PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(pebbler_owner_trial PUBLIC pebbler_engine pebbler_platform_x11 pebbler_test_support Qt6::Gui)
  target_compile_definitions(pebbler_owner_trial PRIVATE
    PEBBLER_HOSTILE_OWNER="$<TARGET_FILE:pebbler_hostile_owner>" PEBBLER_EXECUTABLE="$<TARGET_FILE:pebbler>")
  add_dependencies(pebbler_owner_trial pebbler_hostile_owner pebbler)
  pebbler_warnings(pebbler_owner_trial)
endif()
