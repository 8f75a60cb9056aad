# Installation (`make install`, or `cmake --install build --prefix PREFIX`;
# DESTDIR is honoured):
#
#   PREFIX/bin/tallowmere                    the front door, found through PATH
#   PREFIX/lib/tallowmere/tallowmere-run     the full program it hands commands to
#   PREFIX/lib/tallowmere/tallowmere-review  the review console
#   PREFIX/lib/tallowmere/README.md, docs/   the documents beside the full program
#   PREFIX/lib/tallowmere/web/               the review page's assets, when the
#                                            source tree has them
#
# The front door looks for tallowmere-run beside itself (the build tree) and
# then in ../lib/tallowmere (src/cli/exec_beside.cpp); the documents and the
# assets stay beside the program that reads them, as in the build tree.
set(TALLOWMERE_INSTALL_LIBDIR lib/tallowmere)

install(TARGETS tallowmere RUNTIME DESTINATION bin)
install(TARGETS tallowmere-run tallowmere-review RUNTIME DESTINATION ${TALLOWMERE_INSTALL_LIBDIR})
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${TALLOWMERE_INSTALL_LIBDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${TALLOWMERE_INSTALL_LIBDIR}/docs)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/web/ DESTINATION ${TALLOWMERE_INSTALL_LIBDIR}/web OPTIONAL)

# The release version the review console reports (its page and API
# description); a build tree records none and reports "dev".
file(WRITE ${CMAKE_BINARY_DIR}/release/VERSION "${PROJECT_VERSION}\n")
install(FILES ${CMAKE_BINARY_DIR}/release/VERSION DESTINATION ${TALLOWMERE_INSTALL_LIBDIR})
