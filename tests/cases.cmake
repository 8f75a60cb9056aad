# Golden end-to-end cases: one ctest per directory under tests/cases/, run by
# tests/run_case.py against the real binary (time zone and locale pinned there
# and here).
file(GLOB CASE_DIRS LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/cases/*)
foreach(case_dir ${CASE_DIRS})
  if(IS_DIRECTORY ${case_dir} AND EXISTS ${case_dir}/cmd)
    get_filename_component(case_name ${case_dir} NAME)
    add_test(NAME case.${case_name}
      COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/run_case.py
              --binary $<TARGET_FILE:tallowmere> --repo ${CMAKE_SOURCE_DIR} ${case_dir})
    set_tests_properties(case.${case_name} PROPERTIES ENVIRONMENT "${TEST_ENV}" TIMEOUT 600)
  endif()
endforeach()
