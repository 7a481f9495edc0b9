# Environment every test runs with: no real display unless the test starts its own X server,
# and libgomp capped to one thread (it reads the limit once, when it loads).
set(PEBBLER_TEST_ENV
  "QT_QPA_PLATFORM=offscreen"
  "OMP_THREAD_LIMIT=1"
  "OMP_WAIT_POLICY=PASSIVE"
  "QT_LOGGING_RULES=qt.qpa.*=false"
)

# pebbler_add_gtest(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2 [TIMEOUT s] [LABELS l] [RESOURCE_LOCK r]
#                   [PROCESSORS n] [RUN_SERIAL])
# PROCESSORS tells ctest -j how many cores a test keeps busy, so fewer others run beside it.
# RUN_SERIAL runs each of the program's tests with nothing beside it: the soak programs load the
# machine enough to fail the timing of others.
function(pebbler_add_gtest name)
  cmake_parse_arguments(ARG "RUN_SERIAL" "TIMEOUT;RESOURCE_LOCK;PROCESSORS" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock)
  pebbler_warnings(${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  # The environment comes with the emulator below, for discovery and every run alike. Among the
  # discovered tests' properties the list would be taken apart into property/value pairs and swallow
  # TIMEOUT, RESOURCE_LOCK and PROCESSORS.
  set(props TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  if(ARG_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  if(ARG_PROCESSORS)
    list(APPEND props PROCESSORS ${ARG_PROCESSORS})
  endif()
  if(ARG_RUN_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  # Test discovery runs the program without the test properties; a main() that makes a Qt GUI
  # application before listing its tests needs the same environment there.
  set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env ${PEBBLER_TEST_ENV})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${props})
endfunction()
