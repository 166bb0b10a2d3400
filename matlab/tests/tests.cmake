# The Octave tests: each test_*.m function is one CTest test, run by
# run_octave_test.sh in a private network namespace (tests/netns-run.sh),
# because the client library reaches servers and routers only on the fixed
# ports 26100 and 26200. The tests start zorlent-sim, the Router,
# capture_records (the records as the C interface receives them) and
# plenvar-record as child processes.
add_executable(capture_records tests/capture_records.c)
target_link_libraries(capture_records PRIVATE PlenvarClient2)
set_target_properties(capture_records PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON)

file(GLOB PLENVAR_OCTAVE_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_*.m)
foreach(test ${PLENVAR_OCTAVE_TESTS})
  get_filename_component(name ${test} NAME_WE)
  add_test(NAME matlab.${name}
    COMMAND ${PROJECT_SOURCE_DIR}/tests/netns-run.sh
            ${CMAKE_CURRENT_SOURCE_DIR}/tests/run_octave_test.sh ${PLENVAR_OCTAVE_CLI} ${name})
  set_tests_properties(matlab.${name} PROPERTIES
    TIMEOUT 300
    RESOURCE_LOCK plenvar_fixed_ports
    ENVIRONMENT "PLENVAR_MATLAB_DIR=${PLENVAR_MATLAB_DIR};PLENVAR_SOURCE_DIR=${PROJECT_SOURCE_DIR};PLENVAR_SIM=$<TARGET_FILE:zorlent-sim>;PLENVAR_ROUTER=$<TARGET_FILE:Router>;PLENVAR_CAPTURE=$<TARGET_FILE:capture_records>;PLENVAR_RECORD=$<TARGET_FILE:plenvar-record>;PLENVAR_BUILD_DIR=${CMAKE_BINARY_DIR}")
endforeach()
