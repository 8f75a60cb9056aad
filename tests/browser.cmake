# Browser tests of the review page (tests/browser/*.test.mjs): node drives
# Debian's chromium through playwright-core against the real program, started
# on a free loopback port with a throw-away HOME. A test that finds no
# chromium or no node_modules (`make browser-deps` installs them) exits 77 and
# counts as skipped. Screenshots go to build/screenshots/. Not registered in
# the sanitizer build: the page does not change there, and the 100,000-row
# session is too slow under the sanitizers.
find_program(TALLOWMERE_NODE NAMES node nodejs)
if(TALLOWMERE_NODE AND NOT TALLOWMERE_SANITIZE)
  file(GLOB BROWSER_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/browser/*.test.mjs)
  foreach(browser_test ${BROWSER_TESTS})
    get_filename_component(browser_test_name ${browser_test} NAME_WE)
    add_test(NAME browser.${browser_test_name}
      COMMAND ${TALLOWMERE_NODE} --test-reporter=spec ${browser_test})
    set_tests_properties(browser.${browser_test_name} PROPERTIES
      ENVIRONMENT "TALLOWMERE_BINARY=$<TARGET_FILE:tallowmere>;TALLOWMERE_SCREENSHOTS=${CMAKE_BINARY_DIR}/screenshots;TZ=UTC;LC_ALL=C.UTF-8;PYTHONDONTWRITEBYTECODE=1"
      SKIP_RETURN_CODE 77
      TIMEOUT 900
      RESOURCE_LOCK browser)
  endforeach()
  # Its times are printed for the record; nothing else runs beside it.
  if(TEST browser.perf)
    set_tests_properties(browser.perf PROPERTIES RUN_SERIAL TRUE)
  endif()
endif()

# The page's assets beside the program, fresh on every build: the program's
# own copy is made only when it is linked again, and the browser tests must
# see the page as it is now.
if(TARGET tallowmere)
  add_custom_target(review_page_assets ALL
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/web $<TARGET_FILE_DIR:tallowmere>/web
    COMMENT "Copying the review page's assets")
  add_dependencies(review_page_assets tallowmere)
endif()
