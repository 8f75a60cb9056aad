# A staged installation (cmake/Install.cmake) run from elsewhere through PATH.
add_test(NAME install.staged
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/install_check.py
          --cmake ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --repo ${CMAKE_SOURCE_DIR})
set_tests_properties(install.staged PROPERTIES ENVIRONMENT "${TEST_ENV}" TIMEOUT 300)
