# Each pytest file is one CTest test, run in a private network namespace
# (tests/netns-run.sh) because the client library reaches servers and
# routers only on the fixed ports 26100 and 26200. The tests start
# zorlent-sim and the Router as child processes.
file(GLOB PLENVAR_PY_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_*.py)
foreach(test ${PLENVAR_PY_TESTS})
  get_filename_component(name ${test} NAME_WE)
  add_test(NAME python.${name}
    COMMAND ${PROJECT_SOURCE_DIR}/tests/netns-run.sh
            ${Python3_EXECUTABLE} -m pytest -q -p no:cacheprovider --rootdir ${CMAKE_CURRENT_SOURCE_DIR}/tests ${test})
  set_tests_properties(python.${name} PROPERTIES
    TIMEOUT 300
    RESOURCE_LOCK plenvar_fixed_ports
    ENVIRONMENT "PYTHONPATH=${CMAKE_CURRENT_BINARY_DIR};PYTHONDONTWRITEBYTECODE=1;PLENVAR_SIM=$<TARGET_FILE:zorlent-sim>;PLENVAR_ROUTER=$<TARGET_FILE:Router>;PLENVAR_RECORD=$<TARGET_FILE:plenvar-record>;PLENVAR_BUILD_DIR=${CMAKE_BINARY_DIR}")
endforeach()
